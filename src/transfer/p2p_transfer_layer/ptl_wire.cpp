// The builders and readers of the transfer layer's TCP and UDP commands.
#include "transfer/p2p_transfer_layer/ptl_wire.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

constexpr size_t CONTROL_HASHED = 13;
constexpr uint32_t CONTROL_LENGTH = PTL_CONTROL_SIZE - FRAME_LENGTH_OFFSET;
constexpr uint32_t CONTROL_RESP_LENGTH = PTL_CONTROL_RESP_SIZE - FRAME_LENGTH_OFFSET;
constexpr uint32_t PING_NET_MASK = 0x00FFFFFF;  // 255.255.255.0 as held
constexpr uint16_t PING_FIXED_FIELD = 10240;
constexpr uint32_t FIRST_PEERSN_WANTED_VERSION = 51;
constexpr uint32_t FIRST_PEERSN_TRAILER_VERSION = 52;
constexpr uint32_t FIRST_THIRD_PORT_VERSION = 59;

byte_writer udp_command(ptl_udp_type type) {
  byte_writer out;
  out.le32(PTL_VERSION).u8(static_cast<uint8_t>(type));
  return out;
}

// IPv4 addresses keep their network byte order in memory, which a little-endian word reproduces here.
byte_writer& address(byte_writer& out, uint32_t held) {
  return out.le32(held);
}
uint32_t address(byte_reader& in) {
  return in.le32();
}

byte_writer& peer_id(byte_writer& out, const ptl_peer_id& id) {
  return out.le32(PTL_PEER_ID_SIZE).bytes(id);
}

// A length other than 16 spoils the reader, like a missing field.
ptl_peer_id peer_id(byte_reader& in) {
  if (in.le32() != PTL_PEER_ID_SIZE) in.skip(in.remaining() + 1);
  return in.array<PTL_PEER_ID_SIZE>();
}

// Skips the version and type, which the dispatcher has read.
byte_reader after_type(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  in.le32();
  in.u8();
  return in;
}

result outcome(const byte_reader& in) {
  return in.ok() ? SUCCESS : FAILURE;
}

}  // namespace

ptl_peer_id to_peer_id(std::string_view text) {
  ptl_peer_id id{};
  std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
  return id;
}

std::string_view peer_id_text(const ptl_peer_id& id) {
  const auto end = std::ranges::find(id, 0);
  return {reinterpret_cast<const char*>(id.data()), static_cast<size_t>(end - id.begin())};
}

uint32_t elf_hash(std::span<const uint8_t> bytes) {
  constexpr uint32_t TOP_BITS = 0xF0000000;
  constexpr uint32_t POSITIVE = 0x7FFFFFFF;
  uint32_t hash = 0;
  for (const uint8_t byte : bytes) {
    hash = (hash << 4U) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
    if (const uint32_t top = hash & TOP_BITS; top != 0) hash = (hash ^ (top >> 24U)) & ~top;
  }
  return hash & POSITIVE;
}

std::optional<frame_head> read_frame_head(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  frame_head head{.version = in.le32(), .length = in.le32(), .type = in.u8()};
  return in.ok() ? std::optional{head} : std::nullopt;
}

first_command_need ptl_first_command_need(std::span<const uint8_t> received) {
  constexpr uint32_t MIN_VERSION = 42;
  constexpr uint32_t MAX_VERSION = 255;
  const auto head = read_frame_head(received);
  if (!head) return {.more = FRAME_HEAD_SIZE - received.size()};
  if (head->version < MIN_VERSION || head->version > MAX_VERSION) return {.refused = true};
  const uint64_t size = head->frame_size();
  if (size < FRAME_HEAD_SIZE || size > MAX_FIRST_COMMAND || received.size() > size) return {.refused = true};
  return {.more = static_cast<size_t>(size - received.size())};
}

// FNV-1a over every byte, zeros included.
uint64_t ptl_header_hash(std::span<const uint8_t> bytes) {
  constexpr uint64_t OFFSET_BASIS = 0xcbf29ce484222325ULL;
  constexpr uint64_t PRIME = 0x100000001b3ULL;
  uint64_t hash = OFFSET_BASIS;
  for (const uint8_t byte : bytes) hash = (hash ^ byte) * PRIME;
  return hash;
}

std::vector<uint8_t> ptl_build_control_cmd(uint32_t sequence) {
  byte_writer out;
  out.le32(PTL_VERSION).le32(CONTROL_LENGTH).u8(PTL_CONTROL).le32(sequence);
  out.le64(ptl_header_hash(out.written().first(CONTROL_HASHED)));
  return out.take();
}

std::vector<uint8_t> ptl_build_control_resp_cmd(uint32_t result_value) {
  byte_writer out;
  out.le32(PTL_VERSION).le32(CONTROL_RESP_LENGTH).u8(PTL_CONTROL_RESP).le32(result_value);
  return out.take();
}

result ptl_extract_control_cmd(std::span<const uint8_t> bytes, uint32_t& sequence) {
  byte_reader in{bytes};
  in.skip(FRAME_HEAD_SIZE);
  sequence = in.le32();
  in.le64();  // the checksum, which no side checks
  return outcome(in);
}

result ptl_extract_control_resp_cmd(std::span<const uint8_t> bytes, uint32_t& result_value) {
  byte_reader in{bytes};
  in.skip(FRAME_HEAD_SIZE);
  result_value = in.le32();
  return outcome(in);
}

std::vector<uint8_t> ptl_build_get_peersn_cmd(const ptl_peer_id& wanted) {
  byte_writer out = udp_command(ptl_udp_type::get_peersn);
  peer_id(out, wanted);
  return out.take();
}

std::vector<uint8_t> ptl_build_get_mysn_cmd(const ptl_peer_id& own,
                                            const std::optional<ptl_peer_id>& exclude) {
  byte_writer out = udp_command(ptl_udp_type::get_mysn);
  peer_id(out, own).le32(exclude ? 1 : 0);
  if (exclude) peer_id(out, *exclude);
  return out.take();
}

std::vector<uint8_t> ptl_build_ping_sn_cmd(const ptl_peer_id& own) {
  byte_writer out = udp_command(ptl_udp_type::ping_sn);
  peer_id(out, own).le32(0).le16(0).le32(0).le32(0);
  return out.take();
}

std::vector<uint8_t> ptl_build_icallsomeone_cmd(const ptl_peer_id& own, const ptl_peer_id& wanted,
                                                uint16_t udt_source_port) {
  byte_writer out = udp_command(ptl_udp_type::icallsomeone);
  peer_id(out, own);
  peer_id(out, wanted).le16(udt_source_port).le32(0).le16(0).le32(0).le32(0);
  return out.take();
}

std::vector<uint8_t> ptl_build_punch_hole_cmd(const ptl_peer_id& own, uint16_t dst_port, uint16_t src_port) {
  byte_writer out = udp_command(ptl_udp_type::punch_hole);
  peer_id(out, own).le16(dst_port).le16(src_port);
  return out.take();
}

std::vector<uint8_t> ptl_build_nn2sn_logout_cmd(const ptl_peer_id& own) {
  byte_writer out = udp_command(ptl_udp_type::nn2sn_logout);
  peer_id(out, own);
  return out.take();
}

std::vector<uint8_t> ptl_build_ping_cmd(const ping_fields& fields) {
  byte_writer out = udp_command(ptl_udp_type::ping);
  peer_id(out, fields.own);
  address(out, fields.local_address);
  address(out, PING_NET_MASK);
  out.le16(fields.tcp_port).le32(fields.product_flag).le32(fields.product_id);
  out.le32(0).le32(0).zeros(4).le16(0).zeros(3 * 4).le16(0).zeros(3);
  for (const uint16_t field : std::array<uint16_t, 7>{0, 0, PING_FIXED_FIELD, 0, 0, 0, 0}) out.le16(field);
  out.le16(0);
  return out.take();
}

std::vector<uint8_t> ptl_build_logout_cmd(const ptl_peer_id& own, uint32_t local_address) {
  byte_writer out = udp_command(ptl_udp_type::logout);
  address(out, local_address);
  peer_id(out, own);
  return out.take();
}

std::vector<uint8_t> ptl_build_broker2_req_cmd(uint32_t sequence, uint32_t local_address, uint16_t tcp_port,
                                               const ptl_peer_id& wanted) {
  byte_writer out = udp_command(ptl_udp_type::broker2_req);
  out.le32(sequence);
  address(out, local_address).le16(tcp_port);
  peer_id(out, wanted);
  return out.take();
}

std::vector<uint8_t> ptl_build_udp_broker_req_cmd(uint32_t sequence, uint32_t local_address,
                                                  uint16_t udp_port, const ptl_peer_id& wanted,
                                                  const ptl_peer_id& own) {
  byte_writer out = udp_command(ptl_udp_type::udp_broker_req);
  out.le32(sequence);
  address(out, local_address).le16(udp_port);
  peer_id(out, wanted);
  peer_id(out, own);
  return out.take();
}

result ptl_extract_someonecallyou_cmd(std::span<const uint8_t> bytes, someonecallyou_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.caller = peer_id(in);
  command.address = address(in);
  command.port = in.le16();
  command.udt_source_port = in.le16();
  in.le32();
  command.port2 = in.le16();
  command.port3 = in.le16();
  return outcome(in);  // a u16 and a u8 may follow, which nothing reads
}

result ptl_extract_punch_hole_cmd(std::span<const uint8_t> bytes, punch_hole_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.sender = peer_id(in);
  command.dst_port = in.le16();
  command.src_port = in.le16();
  return outcome(in);
}

result ptl_extract_sn2nn_logout_cmd(std::span<const uint8_t> bytes, sn2nn_logout_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.super_node = peer_id(in);
  return outcome(in);
}

result ptl_extract_broker2_cmd(std::span<const uint8_t> bytes, broker2_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.sequence = in.le32();
  command.address = address(in);
  command.tcp_port = in.le16();
  return outcome(in);
}

result ptl_extract_udp_broker_cmd(std::span<const uint8_t> bytes, udp_broker_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.sequence = in.le32();
  command.address = address(in);
  command.udp_port = in.le16();
  command.requester = peer_id(in);
  return outcome(in);
}

result ptl_extract_icallsomeone_resp_cmd(std::span<const uint8_t> bytes, icallsomeone_resp_cmd& command) {
  command = {};
  byte_reader in{bytes};
  command.version = in.le32();
  in.u8();
  command.peer = peer_id(in);
  command.wanted = peer_id(in);
  command.found = in.u8() != 0;
  if (!command.found) return outcome(in);
  command.address = address(in);
  command.port = in.le16();
  command.udt_source_port = in.le16();
  in.le32();
  command.port2 = in.le16();
  if (command.version >= FIRST_THIRD_PORT_VERSION) command.port3 = in.le16();
  return outcome(in);
}

result ptl_extract_ping_sn_resp_cmd(std::span<const uint8_t> bytes, ping_sn_resp_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.super_node = peer_id(in);
  return outcome(in);
}

result ptl_extract_get_mysn_resp_cmd(std::span<const uint8_t> bytes, get_mysn_resp_cmd& command) {
  command = {};
  byte_reader in = after_type(bytes);
  command.result_value = in.u8();
  in.le16();
  command.count = in.le32();
  if (command.count == 0) return outcome(in);
  command.super_node = peer_id(in);
  command.address = address(in);
  command.port = in.le16();
  return outcome(in);
}

result ptl_extract_get_peersn_resp_cmd(std::span<const uint8_t> bytes, get_peersn_resp_cmd& command) {
  command = {};
  byte_reader in{bytes};
  const uint32_t version = in.le32();
  in.u8();
  command.result_value = in.u8();
  in.le32();
  command.super_node = peer_id(in);
  command.address = address(in);
  command.port = in.le16();
  if (version >= FIRST_PEERSN_WANTED_VERSION) command.wanted = peer_id(in);
  if (version >= FIRST_PEERSN_TRAILER_VERSION) in.le32();
  return in.ok() ? SUCCESS : P2P_ERR_BAD_FRAME;
}

}  // namespace dravex
