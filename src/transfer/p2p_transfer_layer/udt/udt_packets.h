// The packets of the reliable UDP transport, which share the transfer layer's UDP socket with its commands.
// Pure functions over bytes; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace dravex {

inline constexpr uint32_t UDT_MTU = 1440;
inline constexpr uint32_t UDT_DATA_HEAD_SIZE = 33;
inline constexpr uint32_t UDT_SEGMENT = UDT_MTU - UDT_DATA_HEAD_SIZE;
inline constexpr uint32_t UDT_ACK_HEAD_SIZE = 37;
inline constexpr uint32_t UDT_SHORT_SIZE = 13;
inline constexpr uint32_t UDT_SYN_SIZE = 33;

// A connection is known by the two virtual ports and the hash of the peer's id. Ours comes first.
struct udt_id {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t peer_hash = 0;

  bool operator==(const udt_id&) const = default;
};

// The order of the device map: source port, then destination port, then hash.
inline bool operator<(const udt_id& a, const udt_id& b) {
  return std::tie(a.src_port, a.dst_port, a.peer_hash) < std::tie(b.src_port, b.dst_port, b.peer_hash);
}

enum class syn_flag : uint32_t { syn = 0, syn_ack = 1 };

// Ports and hash as the sender numbered them: its source port is our destination port.
struct udt_syn {
  syn_flag flag = syn_flag::syn;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t peer_hash = 0;
  uint32_t sequence = 0;
  uint32_t ack = 0;
  uint32_t window = 0;
};

struct udt_data {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t peer_hash = 0;
  uint32_t sequence = 0;
  uint32_t ack = 0;
  uint32_t window = 0;
  uint32_t packet_number = 0;
  std::span<const uint8_t> payload;
};

struct udt_ack {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t peer_hash = 0;
  uint32_t window = 0;
  uint32_t send_next = 0;
  uint32_t ack = 0;
  uint32_t seq_max = 0;
  uint32_t base = 0;
  uint32_t bit_count = 0;
  std::span<const uint8_t> bitmap;  // most significant bit first
};

// A reset or a keepalive.
struct udt_short {
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint32_t peer_hash = 0;
};

// Each answers nothing for a packet that is short, or whose payload or bitmap disagrees with its count.
[[nodiscard]] std::optional<udt_syn> read_udt_syn(std::span<const uint8_t> packet);
[[nodiscard]] std::optional<udt_data> read_udt_data(std::span<const uint8_t> packet);
[[nodiscard]] std::optional<udt_ack> read_udt_ack(std::span<const uint8_t> packet);
[[nodiscard]] std::optional<udt_short> read_udt_short(std::span<const uint8_t> packet);

[[nodiscard]] std::vector<uint8_t> write_udt_syn(const udt_syn& syn);
[[nodiscard]] std::vector<uint8_t> write_udt_ack(const udt_ack& ack);
[[nodiscard]] std::vector<uint8_t> write_udt_short(uint8_t type, const udt_short& head);

// Writes the head into the first 33 bytes of a packet whose payload follows them.
void write_udt_data_head(std::span<uint8_t> packet, const udt_data& head);

// The ack and window of a packet about to be sent again.
void rewrite_udt_data_ack(std::span<uint8_t> packet, uint32_t ack, uint32_t window);

}  // namespace dravex
