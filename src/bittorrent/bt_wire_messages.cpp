// The builders and readers of the peer wire's messages, and the cutting of a stream into them.
#include "bittorrent/bt_wire_messages.h"

#include <algorithm>
#include <string>

#include "formats/bencode.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

// Turns peer wire messages into bytes and back. Outgoing messages start in one helper that writes
// the length prefix and id, and the builder then appends exactly the payload it announced.
// Incoming bytes are first cut into one handshake or one length-prefixed message, and an extractor
// then reads the piece that was cut. The functions here keep no state between calls, so the caller
// holds the stream, remembers whether the handshake has passed and picks the extractor by message
// id.
constexpr std::string_view PROTOCOL = "BitTorrent protocol";
constexpr uint8_t RESERVED_EXTENSIONS = 0x10;  // byte 5: the extension protocol, for metadata
// Bit 0x01 of the last reserved byte announces DHT and bit 0x04 the fast extension, which brings
// the HAVE_ALL and HAVE_NONE messages read below.
constexpr uint8_t RESERVED_DHT_AND_FAST = 0x05;
constexpr uint64_t REQUEST_QUEUE = 512;
constexpr std::string_view CLIENT_VERSION = "\x7C\xA8\xACZodedav 2.2.16";
// The number this side gives ut_metadata in its extension handshake, so peers put it on the
// metadata messages they send here.
constexpr uint64_t METADATA_ID = 3;
constexpr uint64_t METADATA_DATA = 1;
constexpr size_t MAX_EXTENSION_DICTIONARY = 1024;
constexpr std::array<uint8_t, 12> PRIVATE_IDS{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                              0xA6, 0xA9, 0xAA, 0xAD, 0xAC, 0xC0};
constexpr uint32_t PRIVATE_HEAD = 28;  // the second word of a private request and its reply
// The bencode reader looks at 16 bytes ahead of a short value.
constexpr size_t READ_AHEAD = 16;

// The prefix counts the id byte and the payload but not its own four bytes: a have message with a
// payload of 4 is announced as 5. The caller must append exactly `payload` bytes, or the receiver
// loses its place in the stream.
byte_writer framed(bt_message_id id, size_t payload) {
  byte_writer out;
  out.be32(static_cast<uint32_t>(payload + 1)).u8(static_cast<uint8_t>(id));
  return out;
}

std::vector<uint8_t> block_cmd(bt_message_id id, const bt_block& block) {
  byte_writer out = framed(id, 12);
  out.be32(block.piece).be32(block.begin).be32(block.length);
  return out.take();
}

// The dictionary is encoded first because the prefix needs its size; the extra 1 is the extension
// byte. An empty vector means that encoding failed and there is no message to send.
std::vector<uint8_t> extended_cmd(uint8_t extension, const bencode_object& dictionary) {
  byte_writer body{MAX_EXTENSION_DICTIONARY};
  if (bc_to_str(dictionary, body) != SUCCESS) return {};
  byte_writer out = framed(bt_message_id::EXTENDED, body.size() + 1);
  out.u8(extension).bytes(body.written());
  return out.take();
}

bencode_object integer(uint64_t value) {
  return {value};
}

// The leading value of the bytes, which may be followed by more.
result read_leading(std::span<const uint8_t> bytes, bencode_object& value, size_t& used) {
  std::string text{text_of(bytes)};
  text.append(READ_AHEAD, '\0');
  DRAVEX_TRY(bc_parser_str(text, value, used));
  // The parser sees the padding as well, so a value cut short could end inside the zeros. A count
  // beyond the real bytes exposes that.
  return used <= bytes.size() ? SUCCESS : BT_ERR_MALFORMED;
}

}  // namespace

// The layout is 1 + 19 + 8 + 20 + 20 = 68 bytes, without a length prefix. The extension bit is set
// only when `metadata` is true.
std::vector<uint8_t> bt_build_handshake_cmd(const sha1_digest& info_hash, bool metadata) {
  byte_writer out;
  out.u8(static_cast<uint8_t>(PROTOCOL.size())).text(PROTOCOL);
  out.u8('e')
      .u8('x')
      .u8(0)
      .u8(0)
      .u8(0)
      .u8(metadata ? RESERVED_EXTENSIONS : 0)
      .u8(0)
      .u8(RESERVED_DHT_AND_FAST);
  out.bytes(info_hash).bytes(bt_local_peerid());
  return out.take();
}

std::vector<uint8_t> bt_build_state_cmd(bt_message_id id) {
  return framed(id, 0).take();
}

std::vector<uint8_t> bt_build_have_cmd(uint32_t piece) {
  byte_writer out = framed(bt_message_id::HAVE, 4);
  out.be32(piece);
  return out.take();
}

std::vector<uint8_t> bt_build_bitfield_cmd(const std::vector<bool>& pieces) {
  std::vector<uint8_t> bits((pieces.size() + 7) / 8);
  for (size_t piece = 0; piece < pieces.size(); ++piece) {
    // The highest bit of a byte stands for its lowest piece: piece 9 sets 0x40 in the second byte.
    // Spare bits at the end stay zero.
    if (pieces[piece]) bits[piece / 8] |= static_cast<uint8_t>(0x80U >> (piece % 8));
  }
  byte_writer out = framed(bt_message_id::BITFIELD, bits.size());
  out.bytes(bits);
  return out.take();
}

std::vector<uint8_t> bt_build_request_cmd(const bt_block& block) {
  return block_cmd(bt_message_id::REQUEST, block);
}

std::vector<uint8_t> bt_build_cancel_cmd(const bt_block& block) {
  return block_cmd(bt_message_id::CANCEL, block);
}

std::vector<uint8_t> bt_build_piece_cmd(uint32_t piece, uint32_t begin, std::span<const uint8_t> data) {
  byte_writer out = framed(bt_message_id::PIECE, 8 + data.size());
  out.be32(piece).be32(begin).bytes(data);
  return out.take();
}

std::vector<uint8_t> bt_build_ex_handshake_cmd(uint16_t tcp_port) {
  bencode_dictionary extensions{{"upload_only", integer(METADATA_ID)},
                                {"ut_holepunch", integer(4)},
                                {"ut_metadata", integer(METADATA_ID)},
                                {"ut_pex", integer(1)}};
  const bencode_object dictionary{bencode_dictionary{{"e", integer(0)},
                                                     {"m", {std::move(extensions)}},
                                                     {"p", integer(tcp_port)},
                                                     {"reqq", integer(REQUEST_QUEUE)},
                                                     {"v", {std::string{CLIENT_VERSION}}}}};
  // Extension number 0 is reserved for the extension handshake itself.
  return extended_cmd(0, dictionary);
}

// `metadata_id` is the number the peer chose in its own handshake, not METADATA_ID, since the
// receiver's numbering applies.
std::vector<uint8_t> bt_build_metadata_request_cmd(uint8_t metadata_id, uint32_t metadata_piece) {
  const bencode_object dictionary{
      bencode_dictionary{{"msg_type", integer(0)}, {"piece", integer(metadata_piece)}}};
  return extended_cmd(metadata_id, dictionary);
}

std::vector<uint8_t> bt_build_a0_cmd() {
  byte_writer out = framed(bt_message_id::PRIVATE_LIST, PRIVATE_IDS.size());
  out.bytes(PRIVATE_IDS);
  return out.take();
}

std::vector<uint8_t> bt_build_a1_cmd() {
  byte_writer out = framed(bt_message_id::PRIVATE_REQUEST, 12);
  out.be32(0).be32(PRIVATE_HEAD).be32(0);
  return out.take();
}

std::vector<uint8_t> bt_build_a2_cmd(const bt_peer_id& peer_id, uint32_t address, uint16_t port) {
  // The 36 bytes are two words of 4, the peer id of 20, the address of 4, the port of 2 and two
  // zero bytes.
  byte_writer out = framed(bt_message_id::PRIVATE_REPLY, 36);
  out.be32(0).be32(PRIVATE_HEAD).bytes(peer_id);
  // In the order in which the engine keeps it.
  out.u8(static_cast<uint8_t>(address)).u8(static_cast<uint8_t>(address >> 8U));
  out.u8(static_cast<uint8_t>(address >> 16U)).u8(static_cast<uint8_t>(address >> 24U));
  out.be16(port).be16(0);
  return out.take();
}

// `length` excludes the four prefix bytes and describes a usable message only when the state is
// complete.
frame_state bt_frame_at(std::span<const uint8_t> bytes, uint32_t& length) {
  byte_reader in{bytes};
  length = in.be32();
  if (!in.ok()) return frame_state::incomplete;
  // Tested before the wait for the payload, so an oversized announcement is refused as soon as its
  // prefix is in.
  if (length >= BT_MAX_MESSAGE_LENGTH) return frame_state::refused;
  return in.remaining() >= length ? frame_state::complete : frame_state::incomplete;
}

bt_cut bt_cut_message(std::span<const uint8_t> stream, bool handshaken) {
  if (!handshaken) {
    if (stream.empty()) return {};
    // The first byte alone can refuse a stream, without waiting for a full handshake. The protocol
    // text is compared later, in bt_extract_handshake_cmd.
    if (stream[0] != PROTOCOL.size()) return {.state = cut_state::refused_handshake};
    if (stream.size() < BT_HANDSHAKE_SIZE) return {};
    return {
        .state = cut_state::handshake, .used = BT_HANDSHAKE_SIZE, .bytes = stream.first(BT_HANDSHAKE_SIZE)};
  }
  uint32_t length = 0;
  switch (bt_frame_at(stream, length)) {
    case frame_state::incomplete: return {};
    case frame_state::refused: return {.state = cut_state::too_long};
    case frame_state::complete: break;
  }
  // `used` includes the prefix while `bytes` leaves it out: a have message gives 9 and 5. A
  // keep-alive has length 0, so it uses 4 bytes and yields an empty message. `bytes` points into
  // the stream, which must not be discarded before the message is handled.
  return {.state = cut_state::message, .used = 4 + size_t{length}, .bytes = stream.subspan(4, length)};
}

std::optional<bt_handshake> bt_extract_handshake_cmd(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  if (in.u8() != PROTOCOL.size() || in.text(PROTOCOL.size()) != PROTOCOL) return std::nullopt;
  // Braced initializers run from left to right, so the fields are read in wire order; reordering
  // them would change what each one holds.
  bt_handshake handshake{.reserved = in.array<8>(), .info_hash = in.array<20>(), .peer_id = in.array<20>()};
  return in.ok() && in.remaining() == 0 ? std::optional{handshake} : std::nullopt;
}

std::optional<uint32_t> bt_extract_have_cmd(std::span<const uint8_t> message) {
  byte_reader in{message};
  in.skip(1);
  const uint32_t piece = in.be32();
  return in.ok() && in.remaining() == 0 ? std::optional{piece} : std::nullopt;
}

// Checks only the size of the message. Whether the piece, offset and length fit the torrent is
// left to the caller, as is_servable and plan_read do for uploads.
std::optional<bt_block> bt_extract_request_cmd(std::span<const uint8_t> message) {
  byte_reader in{message};
  in.skip(1);
  const bt_block block{.piece = in.be32(), .begin = in.be32(), .length = in.be32()};
  return in.ok() && in.remaining() == 0 ? std::optional{block} : std::nullopt;
}

// Takes only the id, piece and offset, so a block can be matched before its data is in. The length
// stays at its default, and bt_piece_answers derives it from the message length instead.
std::optional<bt_block> bt_extract_piece_head(std::span<const uint8_t> head) {
  byte_reader in{head};
  in.skip(1);
  const bt_block block{.piece = in.be32(), .begin = in.be32()};
  return in.ok() && in.remaining() == 0 ? std::optional{block} : std::nullopt;
}

std::optional<uint16_t> bt_extract_port_cmd(std::span<const uint8_t> message) {
  byte_reader in{message};
  in.skip(1);
  const uint16_t port = in.be16();
  // Bytes after the port are tolerated here, unlike in the have and request readers.
  return in.ok() ? std::optional{port} : std::nullopt;
}

std::optional<std::vector<bool>> bt_peer_pieces(std::span<const uint8_t> message, uint32_t piece_count) {
  if (message.empty()) return std::nullopt;
  const auto id = static_cast<bt_message_id>(message[0]);
  if (id == bt_message_id::HAVE_ALL && message.size() == 1) return std::vector<bool>(piece_count, true);
  if (id == bt_message_id::HAVE_NONE && message.size() == 1) return std::vector<bool>(piece_count, false);
  // The size must match exactly: 10 pieces need 2 bytes, and 1 or 3 are refused. Widening to 64
  // bits keeps the + 7 from wrapping for a huge piece count.
  if (id != bt_message_id::BITFIELD || message.size() - 1 != (uint64_t{piece_count} + 7) / 8)
    return std::nullopt;
  std::vector<bool> pieces(piece_count);
  for (uint32_t piece = 0; piece < piece_count; ++piece) {
    pieces[piece] = (message[1 + piece / 8] & (0x80U >> (piece % 8))) != 0;
  }
  return pieces;
}

bool bt_piece_answers(const bt_block& asked, const bt_block& head, uint32_t message_length) {
  // The size test comes first because the subtraction below is unsigned and would wrap for a
  // message shorter than its head.
  return message_length >= BT_PIECE_HEAD_SIZE && head.piece == asked.piece && head.begin == asked.begin &&
         message_length - BT_PIECE_HEAD_SIZE == asked.length;
}

// SUCCESS does not mean that the peer offers metadata: without an "m" dictionary or a ut_metadata
// entry, `handshake` is left as the caller passed it. The payload must start at the dictionary,
// past the message id and extension byte.
result bt_extract_ex_handshake_cmd(std::span<const uint8_t> payload, bt_ex_handshake& handshake) {
  bencode_object dictionary;
  size_t used = 0;
  DRAVEX_TRY(read_leading(payload, dictionary, used));
  const bencode_object* extensions = bc_dict_get_value(dictionary, "m");
  if (extensions == nullptr) return SUCCESS;
  const auto* id = bc_dict_get<uint64_t>(*extensions, "ut_metadata");
  if (id == nullptr) return SUCCESS;
  handshake.metadata_id = static_cast<uint32_t>(*id);
  const auto* size = bc_dict_get<uint64_t>(*extensions, "metadata_size");
  // The size is looked for inside "m" first, then at the top level.
  if (size == nullptr) size = bc_dict_get<uint64_t>(dictionary, "metadata_size");
  if (size != nullptr) handshake.metadata_size = static_cast<uint32_t>(*size);
  return SUCCESS;
}

result bt_extract_metadata(std::span<const uint8_t> payload, bt_metadata_piece& piece) {
  bencode_object dictionary;
  size_t used = 0;
  DRAVEX_TRY(read_leading(payload, dictionary, used));
  const auto* type = bc_dict_get<uint64_t>(dictionary, "msg_type");
  const auto* number = bc_dict_get<uint64_t>(dictionary, "piece");
  // Requests and rejections carry other msg_type values and end here too. The upper bound keeps
  // the cast below from dropping bits.
  if (type == nullptr || *type != METADATA_DATA || number == nullptr || *number > UINT32_MAX)
    return BT_ERR_NOT_METADATA;
  // The raw metadata follows the dictionary directly, so the parser's count marks where it begins.
  // `data` is a view into `payload` and lives no longer than it.
  piece = {.piece = static_cast<uint32_t>(*number), .data = payload.subspan(used)};
  return SUCCESS;
}

}  // namespace dravex
