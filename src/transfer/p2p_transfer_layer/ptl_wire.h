// The transfer layer's small binary commands: the frame head that every TCP command and P2P frame opens
// with, the TCP control command that completes a broker, and the UDP commands exchanged with the super-node
// server, the ping server, super nodes and peers. Pure functions over bytes; any thread.
//
// Integers are little-endian. IPv4 addresses travel as their 4 bytes in network order and are held so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t PTL_VERSION = 59;
inline constexpr uint32_t PTL_MIN_UDP_VERSION = 50;
inline constexpr size_t PTL_PEER_ID_SIZE = 16;

using ptl_peer_id = std::array<uint8_t, PTL_PEER_ID_SIZE>;

// Unknown peer ids are all zero; a text is cut or padded with zeros to 16 bytes.
[[nodiscard]] ptl_peer_id to_peer_id(std::string_view text);
[[nodiscard]] std::string_view peer_id_text(const ptl_peer_id& id);

// The ELF hash that peers key each other by, over bytes taken as signed values.
[[nodiscard]] uint32_t elf_hash(std::span<const uint8_t> bytes);

enum class ptl_udp_type : uint8_t {
  get_peersn = 0,
  get_mysn = 1,
  ping_sn = 2,
  icallsomeone = 3,
  someonecallyou = 4,
  punch_hole = 5,
  udt_syn = 6,
  udt_reset = 7,
  udt_keepalive = 8,
  unused_9 = 9,
  nn2sn_logout = 10,
  sn2nn_logout = 11,
  ping = 12,
  logout = 13,
  udt_ack = 17,
  udt_data = 18,
  unused_111 = 111,
  broker2_req = 0x82,
  broker2 = 0x83,
  udp_broker_req = 0x86,
  udp_broker = 0x87,
  icallsomeone_resp = 252,
  ping_sn_resp = 253,
  get_mysn_resp = 254,
  get_peersn_resp = 255,
};

// The head of a TCP command and of a P2P frame: version, the length of what follows it, and the type.
inline constexpr size_t FRAME_HEAD_SIZE = 9;
inline constexpr uint32_t FRAME_LENGTH_OFFSET = 8;  // the length counts from the type byte on

struct frame_head {
  uint32_t version = 0;
  uint32_t length = 0;
  uint8_t type = 0;

  // Wide, so that a length near 2^32 cannot wrap into a small frame.
  [[nodiscard]] uint64_t frame_size() const { return uint64_t{length} + FRAME_LENGTH_OFFSET; }
};

[[nodiscard]] std::optional<frame_head> read_frame_head(std::span<const uint8_t> bytes);

// What the first command of a connection still needs, given what has arrived of it: its size bounded
// by what a first command may be, and its version by what peers send.
struct first_command_need {
  bool refused = false;
  size_t more = 0;  // bytes still to read; 0 once it is whole
};
inline constexpr uint64_t MAX_FIRST_COMMAND = 512;
[[nodiscard]] first_command_need ptl_first_command_need(std::span<const uint8_t> received);

// The TCP control command and its response, which complete a TCP broker.
inline constexpr uint8_t PTL_CONTROL = 0x84;
inline constexpr uint8_t PTL_CONTROL_RESP = 0x85;
inline constexpr size_t PTL_CONTROL_SIZE = 21;
inline constexpr size_t PTL_CONTROL_RESP_SIZE = 13;
inline constexpr uint32_t PTL_CONTROL_ACCEPTED = 1;

// The checksum that the control command carries over its first 13 bytes. Receivers read it and trust it.
[[nodiscard]] uint64_t ptl_header_hash(std::span<const uint8_t> bytes);

std::vector<uint8_t> ptl_build_control_cmd(uint32_t sequence);
std::vector<uint8_t> ptl_build_control_resp_cmd(uint32_t result_value);
result ptl_extract_control_cmd(std::span<const uint8_t> bytes, uint32_t& sequence);
result ptl_extract_control_resp_cmd(std::span<const uint8_t> bytes, uint32_t& result_value);

// Commands that this host sends over UDP.
std::vector<uint8_t> ptl_build_get_peersn_cmd(const ptl_peer_id& wanted);
std::vector<uint8_t> ptl_build_get_mysn_cmd(const ptl_peer_id& own,
                                            const std::optional<ptl_peer_id>& exclude);
std::vector<uint8_t> ptl_build_ping_sn_cmd(const ptl_peer_id& own);
std::vector<uint8_t> ptl_build_icallsomeone_cmd(const ptl_peer_id& own, const ptl_peer_id& wanted,
                                                uint16_t udt_source_port);
std::vector<uint8_t> ptl_build_punch_hole_cmd(const ptl_peer_id& own, uint16_t dst_port, uint16_t src_port);
std::vector<uint8_t> ptl_build_nn2sn_logout_cmd(const ptl_peer_id& own);

struct ping_fields {
  ptl_peer_id own;
  uint32_t local_address = 0;
  uint16_t tcp_port = 0;
  uint32_t product_flag = 0;
  uint32_t product_id = 0;
};
std::vector<uint8_t> ptl_build_ping_cmd(const ping_fields& fields);
std::vector<uint8_t> ptl_build_logout_cmd(const ptl_peer_id& own, uint32_t local_address);
std::vector<uint8_t> ptl_build_broker2_req_cmd(uint32_t sequence, uint32_t local_address, uint16_t tcp_port,
                                               const ptl_peer_id& wanted);
std::vector<uint8_t> ptl_build_udp_broker_req_cmd(uint32_t sequence, uint32_t local_address,
                                                  uint16_t udp_port, const ptl_peer_id& wanted,
                                                  const ptl_peer_id& own);

// Commands that reach this host over UDP. Each reader answers FAILURE for a peer-id length other than 16 or
// a missing field.
struct someonecallyou_cmd {
  ptl_peer_id caller;
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t udt_source_port = 0;
  uint16_t port2 = 0;
  uint16_t port3 = 0;
};
struct punch_hole_cmd {
  ptl_peer_id sender;
  uint16_t dst_port = 0;  // as the sender numbered the connection
  uint16_t src_port = 0;
};
struct sn2nn_logout_cmd {
  ptl_peer_id super_node;
};
struct broker2_cmd {
  uint32_t sequence = 0;
  uint32_t address = 0;
  uint16_t tcp_port = 0;
};
struct udp_broker_cmd {
  uint32_t sequence = 0;
  uint32_t address = 0;
  uint16_t udp_port = 0;
  ptl_peer_id requester;
};
struct icallsomeone_resp_cmd {
  uint32_t version = 0;
  ptl_peer_id peer;
  ptl_peer_id wanted;
  bool found = false;
  uint32_t address = 0;
  uint16_t port = 0;
  uint16_t udt_source_port = 0;
  uint16_t port2 = 0;
  uint16_t port3 = 0;
};
struct ping_sn_resp_cmd {
  ptl_peer_id super_node;
};
struct get_mysn_resp_cmd {
  uint8_t result_value = 0;
  uint32_t count = 0;
  ptl_peer_id super_node;
  uint32_t address = 0;
  uint16_t port = 0;
};
struct get_peersn_resp_cmd {
  uint8_t result_value = 0;
  ptl_peer_id super_node;
  uint32_t address = 0;
  uint16_t port = 0;
  ptl_peer_id wanted;  // zero before version 51
};
inline constexpr uint8_t PTL_FOUND = 1;

result ptl_extract_someonecallyou_cmd(std::span<const uint8_t> bytes, someonecallyou_cmd& command);
result ptl_extract_punch_hole_cmd(std::span<const uint8_t> bytes, punch_hole_cmd& command);
result ptl_extract_sn2nn_logout_cmd(std::span<const uint8_t> bytes, sn2nn_logout_cmd& command);
result ptl_extract_broker2_cmd(std::span<const uint8_t> bytes, broker2_cmd& command);
result ptl_extract_udp_broker_cmd(std::span<const uint8_t> bytes, udp_broker_cmd& command);
result ptl_extract_icallsomeone_resp_cmd(std::span<const uint8_t> bytes, icallsomeone_resp_cmd& command);
result ptl_extract_ping_sn_resp_cmd(std::span<const uint8_t> bytes, ping_sn_resp_cmd& command);
result ptl_extract_get_mysn_resp_cmd(std::span<const uint8_t> bytes, get_mysn_resp_cmd& command);
// Answers P2P_ERR_BAD_FRAME for a command that ends early.
result ptl_extract_get_peersn_resp_cmd(std::span<const uint8_t> bytes, get_peersn_resp_cmd& command);

}  // namespace dravex
