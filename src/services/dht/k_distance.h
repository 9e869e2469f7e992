// Node identifiers and XOR distances of the node networks, and the records of known nodes. Bit 0 is the most
// significant bit of the first byte, so the bytes hold an identifier in its natural order and comparing them
// compares distances. Core thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace dravex {

class k_distance {
 public:
  k_distance() = default;
  explicit k_distance(std::span<const uint8_t> bytes)
      : bytes_{bytes.begin(), bytes.end()}, bits_{bytes.size() * 8} {}
  [[nodiscard]] static k_distance zeros(size_t bits);

  // Two copies one bit longer, whose new last bit is 0 and 1.
  [[nodiscard]] k_distance child(bool last_bit) const;

  [[nodiscard]] bool bit(size_t index) const { return (bytes_[index / 8] >> (7 - index % 8)) & 1U; }
  void set_bit(size_t index, bool value);
  [[nodiscard]] size_t bit_count() const { return bits_; }
  [[nodiscard]] bool empty() const { return bits_ == 0; }
  [[nodiscard]] std::span<const uint8_t> bytes() const { return bytes_; }

  // The bits from the first set bit to the last, as a number; 0 when none is set.
  [[nodiscard]] uint64_t value() const;

  bool operator==(const k_distance&) const = default;

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// INVALID_ARGUMENT unless both have the same size.
result k_distance_xor(const k_distance& a, const k_distance& b, k_distance& out);

// -1, 0 or 1, byte by byte from the first; INVALID_ARGUMENT when a is longer than b or either is empty.
result k_distance_compare(const k_distance& a, const k_distance& b, int& order);

struct k_node {
  k_distance id;
  uint32_t ip = 0;         // network order
  uint16_t port = 0;       // host order
  uint32_t last_seen = 0;  // monotonic seconds
  uint32_t old_count = 0;
  uint16_t tcp_port = 0;  // KAD only
  uint8_t version = 0;    // KAD only
};

[[nodiscard]] k_node make_k_node(std::span<const uint8_t> id, uint32_t ip, uint16_t port,
                                 uint16_t tcp_port = 0, uint8_t version = 0);

// Whether the node was last seen long enough ago; when it was, it counts once more as old and is seen now.
[[nodiscard]] bool k_node_is_old(k_node& node);
[[nodiscard]] bool k_node_is_abandon(const k_node& node);

// The engine's own identifier: "OKR", the hardware address in hexadecimal digits, then a check value that
// says whether the machine sits behind a private address. FAILURE for a length below 10.
result k_node_generate_id(std::span<uint8_t> id);

// How searches recognise a node, and the request id of KAD answers: a hash of identifier, address and port.
// 0 without identifier.
[[nodiscard]] uint32_t dk_calc_key(uint32_t ip, uint16_t port, std::span<const uint8_t> id);

}  // namespace dravex
