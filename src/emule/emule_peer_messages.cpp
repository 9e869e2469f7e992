// The builders and readers of the messages of an eMule peer connection.
#include "emule/emule_peer_messages.h"

#include "emule/emule_parts.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

// Turns messages into bytes and back without keeping any state. The TCP builders put their payload
// together in a byte_writer and pass it to frame, except the sending-part head, which writes its
// own length because the data follows separately. The readers walk a byte_reader, whose status
// they check before they rely on what was read. Reading a frame starts with emule_read_frame_head;
// its length then bounds the payload that the other readers are given. The part bitmap is written
// and read here in the same bit order, so both sides must change together.
constexpr uint8_t HASH_SIZE = 16;
constexpr uint16_t LOW_ID_PORT = 0xFFFF;
constexpr size_t SERVER_FIELDS_BYTES = 6;
constexpr uint64_t NARROW_LIMIT = 0xFFFFFFFF;
// Unit 65,535 starts at byte 4,294,901,760, the last unit start that fits in 32 bits.
constexpr uint32_t NARROW_UNIT_LIMIT = 65'535;
constexpr uint8_t EMULE_CLIENT_VERSION = 0x48;
constexpr uint8_t EMULE_PROTOCOL_VERSION = 1;
// Client id 4 bytes, port 2, server address 4, server port 2. The longer entries begin with the
// same 12 bytes and add 16 or 17, so one loop can read all of them.
constexpr size_t SOURCE_V1_BYTES = 12;
constexpr size_t SOURCE_V2_BYTES = 28;
constexpr size_t SOURCE_V4_BYTES = 29;
constexpr uint32_t SOURCE_SWAP_VERSION = 3;

// The length field counts the opcode and the payload, but not the protocol byte or itself. A
// payload of one 16-byte hash gives a length of 17 and a frame of 22 bytes.
std::vector<uint8_t> frame(uint8_t protocol, uint8_t opcode, std::span<const uint8_t> payload) {
  byte_writer out;
  out.u8(protocol).le32(static_cast<uint32_t>(payload.size() + 1)).u8(opcode).bytes(payload);
  return out.take();
}

uint32_t bits(uint32_t value, unsigned shift) {
  return (value >> shift) & 0xFU;
}

// Network-order bytes read as a little-endian word, turned round.
uint32_t swapped(uint32_t value) {
  // The word 0x01020304 becomes 0x04030201.
  return (value >> 24U) | ((value >> 8U) & 0xFF00U) | ((value << 8U) & 0xFF0000U) | (value << 24U);
}

void write_identity(byte_writer& out, const emule_local_peer& local, uint16_t port) {
  out.bytes(local.user_hash).le32(local.client_id).le16(port);
  ignore_result(emule_tag_list_to_buffer(local.tags, out));
  out.le32(local.server_ip).le16(local.server_port);
}

}  // namespace

// The length includes the opcode, so it must lie between 1 and 819,195. The fields of `read` are
// filled before they are checked and hold the refused values after a FAILURE.
result emule_read_frame_head(std::span<const uint8_t, FRAME_HEAD_BYTES> head, emule_frame_head& read) {
  byte_reader in{head};
  read.protocol = in.u8();
  read.length = in.le32();
  read.opcode = in.u8();
  if (read.protocol != EDONKEY_PROTOCOL && read.protocol != EMULE_PROTOCOL) return FAILURE;
  // Summed in 64 bits, so that no length wraps round to a small frame.
  if (read.length == 0 || uint64_t{read.length} + FRAME_HEAD_BYTES - 1 > MAX_FRAME_BYTES) return FAILURE;
  return SUCCESS;
}

emule_peer_options emule_peer_options_of(const emule_tag_list& tags) {
  const emule_tag* options = tags.get("\xFA");
  if (options == nullptr || !emule_tag_is_u32(*options)) return {};
  const auto value = static_cast<uint32_t>(options->number);
  // Each option is a field of four bits. A tag value of 0x04003200 gives extended requests 2,
  // source exchange 3 and UDP 4.
  return {.extended_requests = bits(value, 8), .source_exchange = bits(value, 12), .udp = bits(value, 24)};
}

bool emule_peer_has_options(const emule_tag_list& tags) {
  return tags.get("\xFA") != nullptr;
}

uint16_t emule_peer_udp_port(const emule_tag_list& tags) {
  const emule_tag* ports = tags.get("\xF9");
  if (ports == nullptr || !emule_tag_is_u32(*ports)) return 0;
  return static_cast<uint16_t>(ports->number & 0xFFFFU);
}

void emule_write_part_bitmap(byte_writer& out, const emule_file_view& file) {
  // Peers count one bit more than a file of exact parts has parts, and read the last as an empty part.
  const auto count = static_cast<uint16_t>(file.file_size / EMULE_PART_SIZE + 1);
  out.le16(count);
  std::vector<uint8_t> field((count + 7U) / 8U);
  // With 25,000,000 bytes the count is 3, and verified parts 0 and 2 make the single byte 0x05.
  // The second bound matters for a file of exact parts, whose extra bit has no entry in
  // verified_parts and stays 0.
  for (uint32_t part = 0; part < count && part < file.verified_parts.size(); ++part) {
    if (file.verified_parts[part] != 0) field[part / 8] |= static_cast<uint8_t>(1U << (part % 8));
  }
  out.bytes(field);
}

std::vector<uint8_t> emule_build_hello(const emule_local_peer& local) {
  byte_writer out;
  // Only the hello opens with the hash size; the answer starts at the hash itself. The two readers
  // below differ in the same way.
  out.u8(HASH_SIZE);
  write_identity(out, local, local.client_id < FIRST_HIGH_ID ? LOW_ID_PORT : 0);
  return frame(EDONKEY_PROTOCOL, emule_opcode::HELLO, out.written());
}

std::vector<uint8_t> emule_build_hello_answer(const emule_local_peer& local) {
  byte_writer out;
  write_identity(out, local, LOW_ID_PORT);
  return frame(EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, out.written());
}

std::vector<uint8_t> emule_build_file_name_request(const emule_file_view& file, uint32_t extended_requests) {
  byte_writer out;
  out.bytes(file.file_hash);
  // The peer's announced version decides how long the message is, and the parts are cumulative:
  // version 1 gets the bitmap, version 2 and above the bitmap and a 16-bit zero.
  if (extended_requests >= 1) emule_write_part_bitmap(out, file);
  if (extended_requests >= 2) out.le16(0);
  return frame(EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_REQUEST, out.written());
}

std::vector<uint8_t> emule_build_file_name_answer(const md4_digest& file_hash, std::string_view name) {
  byte_writer out;
  out.bytes(file_hash).le16(static_cast<uint16_t>(name.size())).text(name);
  return frame(EDONKEY_PROTOCOL, emule_opcode::FILE_NAME_ANSWER, out.written());
}

std::vector<uint8_t> emule_build_hash_message(uint8_t protocol, uint8_t opcode, const md4_digest& file_hash) {
  return frame(protocol, opcode, file_hash);
}

std::vector<uint8_t> emule_build_hash_set_answer(const md4_digest& file_hash,
                                                 std::span<const md4_digest> part_hashes) {
  byte_writer out;
  out.bytes(file_hash).le16(static_cast<uint16_t>(part_hashes.size()));
  for (const md4_digest& hash : part_hashes) out.bytes(hash);
  return frame(EDONKEY_PROTOCOL, emule_opcode::HASH_SET_ANSWER, out.written());
}

std::vector<uint8_t> emule_build_file_status(const emule_file_view& file) {
  byte_writer out;
  out.bytes(file.file_hash);
  emule_write_part_bitmap(out, file);
  return frame(EDONKEY_PROTOCOL, emule_opcode::FILE_STATUS, out.written());
}

std::vector<uint8_t> emule_build_bare(uint8_t opcode) {
  return frame(EDONKEY_PROTOCOL, opcode, {});
}

std::vector<uint8_t> emule_build_request_parts(const md4_digest& file_hash, range units, uint64_t file_size) {
  const uint64_t start = get_data_pos_from_index(units.index);
  const uint64_t end = start + range_to_length(units, file_size);
  byte_writer out;
  out.bytes(file_hash);
  // The second test catches a range that starts below the 32-bit limit but ends at or beyond it.
  // Both forms carry three starts and then three ends, of which only the first pair is used: units
  // 2 and 3 of a large file ask for bytes 131,072 to 262,144.
  if (units.index > NARROW_UNIT_LIMIT || end >= NARROW_LIMIT) {
    out.le64(start).le64(0).le64(0).le64(end).le64(0).le64(0);
    return frame(EMULE_PROTOCOL, emule_opcode::WIDE_REQUEST_PARTS, out.written());
  }
  out.le32(static_cast<uint32_t>(start)).le32(0).le32(0).le32(static_cast<uint32_t>(end)).le32(0).le32(0);
  return frame(EDONKEY_PROTOCOL, emule_opcode::REQUEST_PARTS, out.written());
}

std::vector<uint8_t> emule_build_sending_part_head(const md4_digest& file_hash, uint64_t start,
                                                   uint32_t length) {
  const uint64_t end = start + length;
  const bool wide = end > NARROW_LIMIT;
  byte_writer out;
  out.u8(wide ? EMULE_PROTOCOL : EDONKEY_PROTOCOL);
  // The 5 bytes taken off are the protocol byte and the length field itself. For 10,240 bytes of
  // data the narrow form writes 30 - 5 + 10,240 = 10,265, the sum that emule_read_sending_part
  // undoes.
  out.le32(static_cast<uint32_t>((wide ? WIDE_DATA_HEAD_BYTES : DATA_HEAD_BYTES) - 5 + length));
  out.u8(wide ? emule_opcode::WIDE_SENDING_PART : emule_opcode::SENDING_PART).bytes(file_hash);
  if (wide) {
    out.le64(start).le64(end);
  } else {
    out.le32(static_cast<uint32_t>(start)).le32(static_cast<uint32_t>(end));
  }
  return out.take();
}

std::vector<uint8_t> emule_build_emule_info_answer(uint16_t udp_port) {
  emule_tag_list tags;
  const std::pair<const char*, uint32_t> values[] = {{"\x20", 0}, {"\x21", udp_port}, {"\x23", 4},
                                                     {"\x24", 1}, {"\x25", 2},        {"\x27", 0}};
  for (const auto& [name, value] : values) ignore_result(tags.add(emule_create_u32_tag(name, value)));
  byte_writer out;
  out.u8(EMULE_CLIENT_VERSION).u8(EMULE_PROTOCOL_VERSION);
  ignore_result(emule_tag_list_to_buffer(tags, out));
  return frame(EMULE_PROTOCOL, emule_opcode::EMULE_INFO_ANSWER, out.written());
}

std::vector<uint8_t> emule_build_reask(const emule_file_view& file, uint32_t udp_version) {
  byte_writer out;
  // A datagram has its own bounds, so protocol and opcode go out without a length and the message
  // does not pass through frame.
  out.u8(EMULE_PROTOCOL).u8(emule_opcode::REASK).bytes(file.file_hash);
  if (udp_version >= 4) emule_write_part_bitmap(out, file);
  if (udp_version >= 3) out.le16(0);
  return out.take();
}

std::optional<uint16_t> emule_read_reask_ack(std::span<const uint8_t> datagram) {
  constexpr size_t RANK_BYTES = 2;
  // Three bytes are the least that keep the opcode apart from the rank, which is read from the end
  // whatever lies between them.
  if (datagram.size() < 1 + RANK_BYTES || datagram.front() != emule_opcode::REASK_ACK) return std::nullopt;
  byte_reader in{datagram.last(RANK_BYTES)};
  return in.le16();
}

result emule_read_hello(std::span<const uint8_t> payload, emule_hello& hello) {
  if (payload.size() < 1 + HASH_SIZE + 6 + SERVER_FIELDS_BYTES) return BUFFER_OVERFLOW;
  byte_reader head{payload};
  head.u8();  // the hash size, which every client gives as 16
  hello.user_hash = head.array<HASH_SIZE>();
  hello.client_id = head.le32();
  hello.port = head.le16();
  // The server fields are taken from the end of the payload and the tags from what remains in the
  // middle, so finding the server does not depend on where the tag list stops. The size check
  // above makes both cuts valid, 29 bytes being the least.
  byte_reader tail{payload.last(SERVER_FIELDS_BYTES)};
  hello.server_ip = tail.le32();
  hello.server_port = tail.le16();
  byte_reader tags{
      payload.subspan(1 + HASH_SIZE + 6, payload.size() - (1 + HASH_SIZE + 6) - SERVER_FIELDS_BYTES)};
  return emule_tag_list_from_buffer(tags, hello.tags);
}

result emule_read_hello_answer(std::span<const uint8_t> payload, emule_hello& hello) {
  byte_reader in{payload};
  hello.user_hash = in.array<HASH_SIZE>();
  hello.client_id = in.le32();
  hello.port = in.le16();
  if (!in.ok()) return in.status();
  // The tag list has no length of its own here: the server fields follow where the tag reader
  // stops, so this order must stay. The last status reports a payload that ends inside them.
  DRAVEX_TRY(emule_tag_list_from_buffer(in, hello.tags));
  hello.server_ip = in.le32();
  hello.server_port = in.le16();
  return in.status();
}

result emule_read_part_bitmap(byte_reader& in, uint64_t file_size, range_list& units) {
  units.clear();
  const uint32_t parts = emule_part_count(file_size);
  const uint16_t count = in.le16();
  const std::span<const uint8_t> field = in.bytes((count + 7U) / 8U);
  if (!in.ok()) return in.status();
  // A count of 0 answers before the field is touched, which is then empty. The test against count
  // keeps the index inside the field when the peer sends fewer bits than the file has parts.
  const auto has = [&](uint32_t part) {
    return count == 0 || (part < count && (field[part / 8] >> (part % 8) & 1U) != 0);
  };
  for (uint32_t part = 0; part < parts;) {
    if (!has(part)) {
      ++part;
      continue;
    }
    // Neighbouring parts are joined before they become units, because only whole units count.
    // Parts 0 and 1 of a 20,000,000-byte file together give units 0 to 295; added one by one they
    // would lose unit 148, which they share.
    uint32_t end = part + 1;
    while (end < parts && has(end)) ++end;
    const uint64_t start = emule_part_bytes(file_size, part).index;
    const range run =
        pos_length_to_range2(start, emule_part_bytes(file_size, end - 1).end() - start, file_size);
    if (!run.empty()) units.add(run);
    part = end;
  }
  return SUCCESS;
}

result emule_read_file_hash(byte_reader& in, const md4_digest& file_hash) {
  const auto hash = in.array<HASH_SIZE>();
  if (!in.ok()) return in.status();
  return hash == file_hash ? SUCCESS : FAILURE;
}

result emule_read_sending_part(std::span<const uint8_t> fixed_payload, bool wide, uint32_t frame_length,
                               const md4_digest& file_hash, emule_data_block& block) {
  byte_reader in{fixed_payload};
  DRAVEX_TRY(emule_read_file_hash(in, file_hash));
  block.start = wide ? in.le64() : in.le32();
  block.end = wide ? in.le64() : in.le32();
  if (!in.ok()) return in.status();
  // What the frame length covers before the data: opcode, hash and offsets, 25 bytes or 33 when
  // wide. A narrow length of 10,265 therefore requires end - start to be 10,240.
  const uint64_t head = (wide ? WIDE_DATA_HEAD_BYTES : DATA_HEAD_BYTES) - (FRAME_HEAD_BYTES - 1);
  // The data must be exactly what the offsets say, or the next frame would be read from inside it.
  if (block.end < block.start || frame_length < head || block.end - block.start != frame_length - head) {
    return FAILURE;
  }
  return SUCCESS;
}

result emule_read_request_parts(std::span<const uint8_t> payload, bool wide, const md4_digest& file_hash,
                                std::array<emule_data_block, 3>& blocks) {
  byte_reader in{payload};
  DRAVEX_TRY(emule_read_file_hash(in, file_hash));
  // The three starts come before the three ends, so they need two loops. The offsets are not
  // judged here; the caller must check each block against the file.
  for (emule_data_block& block : blocks) block.start = wide ? in.le64() : in.le32();
  for (emule_data_block& block : blocks) block.end = wide ? in.le64() : in.le32();
  return in.status();
}

std::vector<emule_source> emule_read_sources_answer(std::span<const uint8_t> payload,
                                                    const md4_digest& file_hash, uint32_t source_exchange) {
  byte_reader in{payload};
  if (emule_read_file_hash(in, file_hash) != SUCCESS) return {};
  const uint16_t count = in.le16();
  if (!in.ok()) return {};
  const size_t rest = in.remaining();
  size_t entry = 0;
  // The size of an entry is found from the count and the bytes left, and must be one that the
  // peer's version allows. Three entries in 84 bytes are 28 each, accepted for versions 2 and 3
  // only.
  if (rest == count * SOURCE_V1_BYTES && source_exchange != 0) entry = SOURCE_V1_BYTES;
  if (rest == count * SOURCE_V2_BYTES && (source_exchange == 2 || source_exchange == 3))
    entry = SOURCE_V2_BYTES;
  if (rest == count * SOURCE_V4_BYTES && source_exchange >= 4) entry = SOURCE_V4_BYTES;
  if (entry == 0) return {};
  std::vector<emule_source> sources;
  for (uint16_t at = 0; at < count; ++at) {
    // Braced initializers are evaluated from left to right, so the order of the fields here is the
    // order of the bytes in the message.
    emule_source source{
        .client_id = in.le32(), .port = in.le16(), .server_ip = in.le32(), .server_port = in.le16()};
    in.skip(entry - SOURCE_V1_BYTES);  // user hash and options, which nothing uses
    // From version 3 on, ids that are addresses arrive with their bytes the other way round; ids
    // below FIRST_HIGH_ID are kept as read.
    if (source_exchange >= SOURCE_SWAP_VERSION && source.client_id >= FIRST_HIGH_ID) {
      source.client_id = swapped(source.client_id);
    }
    sources.push_back(source);
  }
  return sources;
}

}  // namespace dravex
