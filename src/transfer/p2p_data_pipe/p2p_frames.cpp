// The builders and readers of the frames that a P2P pipe exchanges with its peer.
#include "transfer/p2p_data_pipe/p2p_frames.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {
namespace {

// Converts between P2P commands and their frames: a version, a length and a type byte, followed by
// a body of little-endian fields. The builders write P2P_VERSION and all the fields that go with
// it, while the readers use the version found in the frame to decide which groups of fields to
// expect. The readers do not test every field as they take it; the byte_reader notes when the
// frame runs out, and in.ok() is asked before success is reported. After a failure the output may
// be partly filled, so the result has to be checked first.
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
// The response gains its trailer at version 60, one version before the handshake itself does.
constexpr uint32_t WITH_RESPONSE_TRAILER = 60;
constexpr uint32_t REQUEST_BLOCK = 16384;
constexpr uint8_t REQUEST_FIXED = 50;
constexpr size_t REQUEST_RESERVED_WORDS = 6;
constexpr uint32_t INTERESTED_ALL = 0xFFFFFFFF;
constexpr uint8_t NIBBLE = 0x0F;
constexpr uint32_t WITH_REQUEST_FIXED = 57;
constexpr uint32_t WITH_REQUEST_RESERVED = 58;
constexpr uint32_t EXTRA_DATA_KIND = 2;
constexpr size_t RESULT_SIZE = 1;

// The length field counts the type byte and the body, but not the version or itself. An interested
// command has a body of 9 bytes, so its length is 10 and the whole frame takes 18 bytes.
std::vector<uint8_t> framed(p2p_command type, const byte_writer& body) {
  byte_writer out;
  out.le32(P2P_VERSION).le32(static_cast<uint32_t>(1 + body.size())).u8(static_cast<uint8_t>(type));
  out.bytes(body.written());
  return out.take();
}

// A value of `width` bytes, least significant first.
uint64_t little_value(byte_reader& in, uint32_t width) {
  // Width 0 gives 0, and the bytes 34 12 (hex) give 0x1234. The width must not exceed 8, or the
  // shift would reach past 64 bits; callers check this beforehand.
  uint64_t value = 0;
  const auto bytes = in.bytes(width);
  for (size_t i = 0; i < bytes.size(); ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// The frame's version, with the cursor behind the type byte.
uint32_t read_frame_head(byte_reader& in) {
  const uint32_t version = in.le32();
  in.skip(FRAME_HEAD_SIZE - sizeof(uint32_t));
  return version;
}

}  // namespace

result extract_handshake_cmd(std::span<const uint8_t> frame, p2p_handshake& handshake) {
  handshake = {};
  byte_reader in{frame};
  handshake.version = in.le32();
  in.le32();
  in.u8();
  handshake.pipe_id = in.le32();
  in.u8();
  // A wrong fixed length ends the reading at once, because the fields behind it would be taken
  // from the wrong place.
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
  // The groups follow one another in the frame, so these tests must stay in ascending order.
  // Version 56, for example, has the public flag and the reserved words but no capability.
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
    // A longer trailer is cut, not refused: of 300 announced bytes the first 255 are kept and the
    // rest is left unread. The frame fails if it ends before those 255.
    const auto kept = in.bytes(std::min<size_t>(trailer, P2P_TRAILER_LIMIT));
    handshake.trailer.assign(kept.begin(), kept.end());
  }
  return in.ok() ? SUCCESS : P2P_ERR_BAD_FRAME;
}

// The local address is written in full, while extract_handshake_cmd accepts at most 23 characters,
// so the caller must stay within that. The trailer is cut here to the reader's own limit.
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
  // The body already begins with the type byte, so the length is its plain size, without the 1
  // that framed adds.
  out.le32(P2P_VERSION).le32(static_cast<uint32_t>(body.size())).bytes(body.written());
  return out.take();
}

// The layout must match extract_handshake_resp_cmd: the two zero words and the public flag are the
// 17 bytes that it skips, and the final byte and zero length form an empty trailer. A refusal is
// written with all its fields too.
std::vector<uint8_t> build_handshake_resp_cmd(uint8_t result_value, std::string_view peer_id,
                                              uint32_t product_id, bool is_public) {
  byte_writer body;
  body.u8(result_value).le32(PEER_ID_LENGTH).bytes(to_peer_id(peer_id)).le32(product_id).le64(0).le64(0);
  body.u8(is_public ? 1 : 0).zeros(RESERVED_WORDS * sizeof(uint32_t)).le32(SENT_CAPABILITY).le32(FIXED_FOUR);
  body.u8(0).le32(0);
  return framed(p2p_command::handshake_resp, body);
}

result extract_handshake_resp_cmd(std::span<const uint8_t> frame, p2p_handshake_resp& response) {
  response = {};
  byte_reader in{frame};
  const uint32_t version = in.le32();
  in.le32();
  in.u8();
  response.result_value = in.u8();
  // Tested before the result is used, so that a frame too short to hold a result is not taken for
  // an answer.
  if (!in.ok()) return P2P_ERR_BAD_FRAME;
  // SUCCESS here means that the frame was read, not that the peer agreed; the caller has to look
  // at result_value. The peer id is then still empty.
  if (response.result_value != HANDSHAKE_ACCEPTED) return SUCCESS;
  if (in.le32() != PEER_ID_LENGTH) return P2P_ERR_BAD_FRAME;
  response.peer_id = in.text(PEER_ID_LENGTH);
  response.product_id = in.le32();
  if (version >= WITH_PUBLIC_FLAG) in.skip(2 * sizeof(uint64_t) + 1);
  if (version >= WITH_RESERVED_WORDS) in.skip(RESERVED_WORDS * sizeof(uint32_t));
  if (version >= WITH_CAPABILITY) response.capability = in.le32();
  if (version >= WITH_FIXED_FOUR) in.le32();
  if (version >= WITH_RESPONSE_TRAILER) {
    in.u8();
    in.skip(std::min<size_t>(in.le32(), P2P_TRAILER_LIMIT));
  }
  return in.ok() ? SUCCESS : P2P_ERR_BAD_FRAME;
}

std::vector<uint8_t> build_interested_cmd() {
  byte_writer body;
  body.u8(1).le32(0).le32(INTERESTED_ALL);
  return framed(p2p_command::interested, body);
}

std::vector<uint8_t> build_interested_resp_cmd() {
  byte_writer body;
  body.u8(0).le32(0);
  return framed(p2p_command::interested_resp, body);
}

result extract_interested_resp_cmd(std::span<const uint8_t> frame, std::vector<p2p_span>& spans) {
  spans.clear();
  byte_reader in{frame};
  in.skip(FRAME_HEAD_SIZE);
  in.u8();
  const uint32_t count = in.le32();
  if (!in.ok()) return P2P_ERR_BAD_FRAME;
  // The count comes from the peer and may be huge. An entry takes at least one byte, so the loop
  // ends soon after the frame does.
  for (uint32_t entry = 0; entry < count && in.ok(); ++entry) {
    // One byte holds both widths: 0x24 means a position of 4 bytes and a length of 2, which makes
    // an entry of 7 bytes.
    const uint8_t widths = in.u8();
    const uint32_t position_width = widths & NIBBLE;
    const uint32_t length_width = widths >> 4U;
    // Wider values would not fit the 64 bits that positions and lengths have.
    if (position_width > sizeof(uint64_t) || length_width > sizeof(uint64_t)) return P2P_ERR_BAD_FRAME;
    const uint64_t position = little_value(in, position_width);
    const uint64_t length = little_value(in, length_width);
    // An entry cut off by the end of the frame is left out, but the complete ones before it stay
    // in the list even when BUFFER_OVERFLOW is returned.
    if (in.ok()) spans.push_back({position, length});
  }
  return in.ok() ? SUCCESS : BUFFER_OVERFLOW;
}

// The body takes 47 bytes, so the length field says 48. A field added or dropped here must be
// matched in extract_request_cmd.
std::vector<uint8_t> build_request_cmd(uint64_t position, uint64_t length) {
  byte_writer body;
  body.u8(1).le64(position).le64(length).le32(REQUEST_BLOCK).u8(REQUEST_FIXED);
  body.zeros(REQUEST_RESERVED_WORDS * sizeof(uint32_t)).u8(0);
  return framed(p2p_command::request, body);
}

std::vector<uint8_t> build_empty_cmd(p2p_command type) {
  return framed(type, byte_writer{});
}

result extract_interested_cmd(std::span<const uint8_t> frame, p2p_interest& interest) {
  interest = {};
  byte_reader in{frame};
  read_frame_head(in);
  // The fields are read in wire order because a braced list is evaluated from left to right. As
  // plain function arguments the three reads could happen in any order.
  interest = {.flag = in.u8(), .from = in.le32(), .count = in.le32()};
  return in.ok() ? SUCCESS : P2P_ERR_BAD_FRAME;
}

result extract_request_cmd(std::span<const uint8_t> frame, p2p_request& request) {
  request = {};
  byte_reader in{frame};
  const uint32_t version = read_frame_head(in);
  in.u8();
  request.position = in.le64();
  request.length = in.le64();
  in.le32();
  // Version 56 ends with the block size, 57 adds one byte, and 58 adds 25 more: six reserved words
  // and a last byte.
  if (version >= WITH_REQUEST_FIXED) in.u8();
  if (version >= WITH_REQUEST_RESERVED) in.skip(REQUEST_RESERVED_WORDS * sizeof(uint32_t) + 1);
  return in.ok() ? SUCCESS : P2P_ERR_BAD_FRAME;
}

std::vector<uint8_t> build_choke_cmd(bool choke) {
  return build_empty_cmd(choke ? p2p_command::choke : p2p_command::unchoke);
}

result extract_cancel_resp_cmd(std::span<const uint8_t> frame) {
  byte_reader in{frame};
  in.le32();
  const uint32_t length = in.le32();
  const uint8_t type = in.u8();
  // Length 1 covers just the type byte, and the size test refuses a frame with anything behind its
  // head.
  const bool whole = in.ok() && length == 1 && frame.size() == FRAME_HEAD_SIZE;
  return whole && type == static_cast<uint8_t>(p2p_command::cancel_resp) ? SUCCESS : P2P_ERR_BAD_FRAME;
}

std::vector<uint8_t> build_extradata_cmd(std::span<const uint8_t> data) {
  byte_writer body;
  body.le32(EXTRA_DATA_KIND).le32(0).le32(static_cast<uint32_t>(data.size())).bytes(data);
  return framed(p2p_command::extra_data, body);
}

// The 24 zero bytes and the final byte are the DATA_TRAILER of 25 that the reader skips. On
// failure the caller's frame is left as it was.
result build_request_resp_cmd(uint64_t position, std::span<const uint8_t> data, std::vector<uint8_t>& frame) {
  if (data.empty() || data.size() > MAX_DATA_LENGTH) return P2P_ERR_BAD_FRAME;
  byte_writer body;
  body.u8(0).le64(position).le32(static_cast<uint32_t>(data.size())).bytes(data);
  body.zeros(REQUEST_RESERVED_WORDS * sizeof(uint32_t)).u8(0);
  frame = framed(p2p_command::request_resp, body);
  return SUCCESS;
}

result extract_request_resp_cmd(std::span<const uint8_t> frame, p2p_data_head& head,
                                std::span<const uint8_t>& data) {
  head = {};
  data = {};
  byte_reader in{frame};
  const uint32_t version = in.le32();
  const uint32_t length = in.le32();
  in.u8();
  head.result_value = in.u8();
  if (version >= WITH_DATA_POSITION) {
    head.position = in.le64();
    head.data_length = in.le32();
  } else {
    // Before version 54 the data size follows from the frame's length, less the type and the
    // result: 1002 gives 1000. A length below 2 gives 0 instead of wrapping round, and the next
    // test refuses it.
    head.data_length = length >= 1 + RESULT_SIZE ? length - 1 - RESULT_SIZE : 0;
  }
  // The result value is already in the head at this point, so it can be read even from a response
  // refused for having no data.
  if (!in.ok() || head.data_length == 0 || head.data_length > MAX_DATA_LENGTH) return P2P_ERR_BAD_FRAME;
  data = in.bytes(head.data_length);
  if (version >= WITH_DATA_TRAILER) in.skip(DATA_TRAILER);
  if (in.ok()) return SUCCESS;
  // Leaves no view of data from a frame that ended too early.
  data = {};
  return P2P_ERR_BAD_FRAME;
}

}  // namespace dravex
