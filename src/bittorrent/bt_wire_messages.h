// The bytes of the peer wire protocol: the handshake, the length-prefixed messages, and the extension
// protocol's handshake and metadata messages. Builders make one whole message; readers take a message from
// its id on and check its size and fields. Big-endian, as the protocol has it. Any thread: nothing is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/bt_peer_identity.h"
#include "platform/codecs/sha1.h"
#include "platform/result.h"

namespace dravex {

enum class bt_message_id : uint8_t {
  CHOKE = 0,
  UNCHOKE = 1,
  INTERESTED = 2,
  NOT_INTERESTED = 3,
  HAVE = 4,
  BITFIELD = 5,
  REQUEST = 6,
  PIECE = 7,
  CANCEL = 8,
  PORT = 9,
  HAVE_ALL = 14,  // the fast extension, which the handshake announces
  HAVE_NONE = 15,
  EXTENDED = 20,
  // Private messages of one client family, which the pipe exchanges with peers of that family.
  PRIVATE_LIST = 0xA0,
  PRIVATE_REQUEST = 0xA1,
  PRIVATE_REPLY = 0xA2,
};

inline constexpr size_t BT_HANDSHAKE_SIZE = 68;
inline constexpr uint32_t BT_MAX_MESSAGE_LENGTH = 0x40000;  // refused from here on
inline constexpr size_t BT_PIECE_HEAD_SIZE = 9;             // id, piece, begin
inline constexpr size_t BT_METADATA_PIECE_SIZE = 16384;

struct bt_block {
  uint32_t piece = 0;
  uint32_t begin = 0;
  uint32_t length = 0;
  bool operator==(const bt_block&) const = default;
};

struct bt_handshake {
  std::array<uint8_t, 8> reserved{};
  sha1_digest info_hash{};
  bt_peer_id peer_id{};
};

// Builders.
[[nodiscard]] std::vector<uint8_t> bt_build_handshake_cmd(const sha1_digest& info_hash, bool metadata);
// A message without payload: choke, unchoke, interested, not interested.
[[nodiscard]] std::vector<uint8_t> bt_build_state_cmd(bt_message_id id);
[[nodiscard]] std::vector<uint8_t> bt_build_have_cmd(uint32_t piece);
// Piece 0 in the top bit of the first byte; spare bits 0.
[[nodiscard]] std::vector<uint8_t> bt_build_bitfield_cmd(const std::vector<bool>& pieces);
[[nodiscard]] std::vector<uint8_t> bt_build_request_cmd(const bt_block& block);
[[nodiscard]] std::vector<uint8_t> bt_build_cancel_cmd(const bt_block& block);
// The block's length is the data's.
[[nodiscard]] std::vector<uint8_t> bt_build_piece_cmd(uint32_t piece, uint32_t begin,
                                                      std::span<const uint8_t> data);
[[nodiscard]] std::vector<uint8_t> bt_build_ex_handshake_cmd(uint16_t tcp_port);
[[nodiscard]] std::vector<uint8_t> bt_build_metadata_request_cmd(uint8_t metadata_id,
                                                                 uint32_t metadata_piece);

[[nodiscard]] std::vector<uint8_t> bt_build_a0_cmd();
[[nodiscard]] std::vector<uint8_t> bt_build_a1_cmd();
// The address as the engine keeps it, the port in host order.
[[nodiscard]] std::vector<uint8_t> bt_build_a2_cmd(const bt_peer_id& peer_id, uint32_t address,
                                                   uint16_t port);

// Framing: the length of the message at the head of the bytes, once its four bytes are there. FAILURE for
// a length that no peer may send.
enum class frame_state { incomplete, complete, refused };
[[nodiscard]] frame_state bt_frame_at(std::span<const uint8_t> bytes, uint32_t& length);

// The next whole piece of a peer's stream: until the handshake is taken it is the 68-byte handshake, and a
// stream whose first byte cannot begin one is refused at once; afterwards it is a message, from its id on
// (empty for a keep-alive). `used` counts the bytes taken, length prefix included.
enum class cut_state { incomplete, handshake, message, refused_handshake, too_long };
struct bt_cut {
  cut_state state = cut_state::incomplete;
  size_t used = 0;
  std::span<const uint8_t> bytes;
};
[[nodiscard]] bt_cut bt_cut_message(std::span<const uint8_t> stream, bool handshaken);

// Readers. Each fails for a message of another size than its fields.
[[nodiscard]] std::optional<bt_handshake> bt_extract_handshake_cmd(std::span<const uint8_t> bytes);
[[nodiscard]] std::optional<uint32_t> bt_extract_have_cmd(std::span<const uint8_t> message);
[[nodiscard]] std::optional<bt_block> bt_extract_request_cmd(std::span<const uint8_t> message);
// The piece and begin of a piece message's head; its data follows separately.
[[nodiscard]] std::optional<bt_block> bt_extract_piece_head(std::span<const uint8_t> head);
[[nodiscard]] std::optional<uint16_t> bt_extract_port_cmd(std::span<const uint8_t> message);

// The pieces that a peer's bitfield or have-all says it holds; nothing for a bitfield of another size.
[[nodiscard]] std::optional<std::vector<bool>> bt_peer_pieces(std::span<const uint8_t> message,
                                                              uint32_t piece_count);

// Whether a piece message of that length carries the block that was asked for: no peer chooses what we
// store. The length counts the id and the head.
[[nodiscard]] bool bt_piece_answers(const bt_block& asked, const bt_block& head, uint32_t message_length);

struct bt_ex_handshake {
  std::optional<uint32_t> metadata_id;    // the peer's number for "ut_metadata"
  std::optional<uint32_t> metadata_size;  // in "m", or else beside it
};

// The payload after the extension id. The bencode reader's error for a malformed one.
result bt_extract_ex_handshake_cmd(std::span<const uint8_t> payload, bt_ex_handshake& handshake);

struct bt_metadata_piece {
  uint32_t piece = 0;
  std::span<const uint8_t> data;  // into the payload
};

// BT_ERR_NOT_METADATA for a message that carries no data (a request or a reject).
result bt_extract_metadata(std::span<const uint8_t> payload, bt_metadata_piece& piece);

}  // namespace dravex
