// Node identifiers, their XOR distances, and the records of known nodes.
#include "services/dht/k_distance.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>

#include "platform/codecs/crc16.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "services/dht/dk_setting.h"

namespace dravex {
namespace {

constexpr std::string_view ID_PREFIX = "OKR";
constexpr size_t MIN_ID_LENGTH = 10;
constexpr size_t CHECK_LENGTH = 2;
constexpr uint32_t PJW_HIGH_BITS = 0xF0000000;
constexpr uint32_t PJW_SHIFT = 24;
constexpr uint32_t KEY_MASK = 0x7FFFFFFF;

uint32_t pjw_step(uint32_t h, uint8_t byte) {
  h = (h << 4) + byte;
  if (const uint32_t g = h & PJW_HIGH_BITS; g != 0) {
    h ^= g >> PJW_SHIFT;
    h &= ~g;
  }
  return h;
}

}  // namespace

k_distance k_distance::zeros(size_t bits) {
  k_distance d;
  d.bytes_.assign((bits + 7) / 8, 0);
  d.bits_ = bits;
  return d;
}

k_distance k_distance::child(bool last_bit) const {
  k_distance d = *this;
  d.bits_ = bits_ + 1;
  d.bytes_.resize((d.bits_ + 7) / 8, 0);
  d.set_bit(bits_, last_bit);
  return d;
}

void k_distance::set_bit(size_t index, bool value) {
  const auto mask = static_cast<uint8_t>(1U << (7 - index % 8));
  if (value) {
    bytes_[index / 8] |= mask;
  } else {
    bytes_[index / 8] &= static_cast<uint8_t>(~mask);
  }
}

uint64_t k_distance::value() const {
  uint64_t number = 0;
  bool started = false;
  for (size_t i = 0; i < bits_; ++i) {
    started = started || bit(i);
    if (started) number = number << 1 | static_cast<uint64_t>(bit(i));
  }
  return number;
}

result k_distance_xor(const k_distance& a, const k_distance& b, k_distance& out) {
  if (a.bit_count() != b.bit_count() || a.bytes().size() != b.bytes().size()) return INVALID_ARGUMENT;
  std::vector<uint8_t> bytes(a.bytes().size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = a.bytes()[i] ^ b.bytes()[i];
  out = k_distance{bytes};
  return SUCCESS;
}

result k_distance_compare(const k_distance& a, const k_distance& b, int& order) {
  if (a.empty() || b.empty() || a.bytes().size() > b.bytes().size()) return INVALID_ARGUMENT;
  const auto [left, right] = std::ranges::mismatch(a.bytes(), b.bytes());
  order = left == a.bytes().end() ? 0 : (*left < *right ? -1 : 1);
  return SUCCESS;
}

k_node make_k_node(std::span<const uint8_t> id, uint32_t ip, uint16_t port, uint16_t tcp_port,
                   uint8_t version) {
  return {.id = k_distance{id},
          .ip = ip,
          .port = port,
          .last_seen = ka_monotonic_seconds(),
          .tcp_port = tcp_port,
          .version = version};
}

bool k_node_is_old(k_node& node) {
  const uint32_t now = ka_monotonic_seconds();
  if (now < node.last_seen || now - node.last_seen < dk_settings().node_old_seconds) return false;
  node.last_seen = now;
  ++node.old_count;
  return true;
}

bool k_node_is_abandon(const k_node& node) {
  return node.old_count > dk_settings().node_max_old_times;
}

result k_node_generate_id(std::span<uint8_t> id) {
  if (id.size() < MIN_ID_LENGTH) return FAILURE;
  std::ranges::fill(id, 'X');
  if (mac_address mac{}; get_physical_address(mac) == SUCCESS) {
    const size_t digits_room = (id.size() - ID_PREFIX.size()) / 2;
    const std::string digits = str2hex(std::span{mac}.first(std::min(mac.size(), digits_room)));
    for (size_t i = 0; i < digits.size(); ++i) {
      id[ID_PREFIX.size() + i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(digits[i])));
    }
  }
  std::ranges::copy(ID_PREFIX, id.begin());
  uint16_t check = ka_get_crc16(id.first(id.size() - CHECK_LENGTH));
  if (ka_is_in_nat(ka_get_local_ip())) check = static_cast<uint16_t>(~check);
  id[id.size() - 2] = static_cast<uint8_t>(check);
  id[id.size() - 1] = static_cast<uint8_t>(check >> 8);
  return SUCCESS;
}

uint32_t dk_calc_key(uint32_t ip, uint16_t port, std::span<const uint8_t> id) {
  if (id.empty()) return 0;
  uint32_t h = 0;
  for (const uint8_t byte : id) h = pjw_step(h, byte);
  // The address's bytes as they lie in memory, which peers never see: only our own keys must agree.
  for (const uint8_t byte : std::bit_cast<std::array<uint8_t, sizeof ip>>(ip)) h = pjw_step(h, byte);
  h = pjw_step(h, static_cast<uint8_t>(port));
  h = pjw_step(h, static_cast<uint8_t>(port >> 8));
  return h & KEY_MASK;
}

}  // namespace dravex
