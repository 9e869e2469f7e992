#include "transfer/p2p_data_pipe/p2p_frames.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {
namespace {

constexpr uint32_t GCID_LENGTH = 20;
constexpr uint32_t PEER_ID_LENGTH = 16;
constexpr uint32_t MAX_ADDRESS_TEXT = 23;
constexpr uint8_t FIXED_ONE = 1;
constexpr uint32_t FIXED_FOUR = 4;
constexpr uint32_t SENT_CAPABILITY = 105;

// The versions from which a handshake carries each further group of fields.
constexpr uint32_t WITH_PUBLIC_FLAG = 52;
constexpr uint32_t WITH_RESERVED_WORDS = 55;
constexpr uint32_t WITH_CAPABILITY = 58;
constexpr uint32_t WITH_FIXED_FOUR = 59;
constexpr uint32_t WITH_TRAILER = 61;
constexpr size_t RESERVED_WORDS = 4;

}  // namespace

result extract_handshake_cmd(std::span<const uint8_t> frame, p2p_handshake& handshake) {
  handshake = {};
  byte_reader in{frame};
  handshake.version = in.le32();
  in.le32();
  in.u8();
  handshake.pipe_id = in.le32();
  in.u8();
  if (in.le32() != GCID_LENGTH) return P2P_ERR_BAD_FRAME;
  handshake.gcid = in.array<CID_SIZE>();
  handshake.file_size = in.le64();
  in.u8();
  if (in.le32() != PEER_ID_LENGTH) return P2P_ERR_BAD_FRAME;
  handshake.peer_id = in.text(PEER_ID_LENGTH);
  const uint32_t address_length = in.le32();
  if (address_length > MAX_ADDRESS_TEXT) return P2P_ERR_BAD_FRAME;
  handshake.local_address = in.text(address_length);
  handshake.tcp_port = in.le32();
  handshake.product_id = in.le32();
  const uint32_t version = handshake.version;
  if (version >= WITH_PUBLIC_FLAG) {
    in.le64();
    in.le64();
    handshake.is_public = in.u8() != 0;
  }
  if (version >= WITH_RESERVED_WORDS) in.skip(RESERVED_WORDS * sizeof(uint32_t));
  if (version >= WITH_CAPABILITY) handshake.capability = in.le32();
  if (version >= WITH_FIXED_FOUR) in.le32();
  if (version >= WITH_TRAILER) {
    in.u8();
    const uint32_t trailer = in.le32();
    const auto kept = in.bytes(std::min<size_t>({trailer, P2P_TRAILER_LIMIT, in.remaining()}));
    handshake.trailer.assign(kept.begin(), kept.end());
  }
  return in.ok() ? SUCCESS : P2P_ERR_BAD_FRAME;
}

std::vector<uint8_t> build_handshake_cmd(const p2p_handshake& handshake) {
  const size_t trailer = std::min(handshake.trailer.size(), P2P_TRAILER_LIMIT);
  byte_writer body;
  body.u8(static_cast<uint8_t>(p2p_command::handshake)).le32(handshake.pipe_id).u8(FIXED_ONE);
  body.le32(GCID_LENGTH).bytes(handshake.gcid).le64(handshake.file_size).u8(FIXED_ONE);
  body.le32(PEER_ID_LENGTH).bytes(to_peer_id(handshake.peer_id));
  body.le32(static_cast<uint32_t>(handshake.local_address.size())).text(handshake.local_address);
  body.le32(handshake.tcp_port).le32(handshake.product_id).le64(0).le64(0).u8(handshake.is_public ? 1 : 0);
  body.zeros(RESERVED_WORDS * sizeof(uint32_t)).le32(SENT_CAPABILITY).le32(FIXED_FOUR).u8(0);
  body.le32(static_cast<uint32_t>(trailer)).bytes(std::span{handshake.trailer}.first(trailer));
  byte_writer out;
  out.le32(P2P_VERSION).le32(static_cast<uint32_t>(body.size())).bytes(body.written());
  return out.take();
}

}  // namespace dravex
