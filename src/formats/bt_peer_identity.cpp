// Our peer id and key, the escaping of binary values in URLs, and how a peer is known.
#include "formats/bt_peer_identity.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"
#include "platform/text/formatter.h"

namespace dravex {
namespace {

// Peers and trackers that favour this client's peer ids serve us as one of its own.
constexpr std::string_view PEER_ID_PREFIX = "-UT3000-";
constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";

bool begins_with(std::span<const uint8_t> peer_id, std::string_view prefix) {
  return peer_id.size() >= prefix.size() &&
         std::ranges::equal(peer_id.first(prefix.size()), bytes_of(prefix));
}

bool is_plain(uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

bt_peer_id make_peer_id() {
  const uint32_t now = ka_time();
  ka_srand(now);
  const auto drawn = static_cast<int32_t>(ka_rand());
  // The seed text keeps 19 characters and a zero byte: the prefix, ten digits of the time and a digit at
  // least.
  std::array<uint8_t, BT_PEER_ID_SIZE> seed{};
  const std::string text = ka_snprintf(seed.size(), "%s%u%d", PEER_ID_PREFIX, now, drawn);
  std::ranges::copy(bytes_of(text), seed.begin());
  bt_peer_id peer_id = sha1_of(seed);
  std::ranges::copy(bytes_of(PEER_ID_PREFIX), peer_id.begin());
  return peer_id;
}

}  // namespace

const bt_peer_id& bt_local_peerid() {
  static const bt_peer_id peer_id = make_peer_id();
  return peer_id;
}

result bt_get_local_peerid(std::span<uint8_t> out) {
  if (out.size() < BT_PEER_ID_SIZE) return FAILURE;
  std::ranges::copy(bt_local_peerid(), out.begin());
  return SUCCESS;
}

result bt_escape_string(std::span<const uint8_t> bytes, std::span<char> out, size_t& written) {
  written = 0;
  const auto put = [&](char character) {
    if (written == out.size()) return false;
    out[written++] = character;
    return true;
  };
  for (const uint8_t byte : bytes) {
    const bool fits = is_plain(byte)
                          ? put(static_cast<char>(byte))
                          : put('%') && put(HEX_DIGITS[byte >> 4U]) && put(HEX_DIGITS[byte & 0xFU]);
    if (!fits) return BUFFER_OVERFLOW;
  }
  return SUCCESS;
}

bool bt_is_bitcomet_peer(std::span<const uint8_t> peer_id) {
  return begins_with(peer_id, "-BC") || begins_with(peer_id, "exbc");
}

bool bt_is_UT_peer(std::span<const uint8_t> peer_id) {
  return begins_with(peer_id, "-UT");
}

uint32_t bt_get_peer_hash_value(uint32_t address, uint16_t port, const sha1_digest& info_hash) {
  constexpr uint32_t TOP_BITS = 0xF0000000;
  constexpr uint32_t KEY_BITS = 0x7FFFFFFF;
  std::array<uint8_t, 26> key_bytes{};
  std::ranges::copy(info_hash, key_bytes.begin());
  // The address as it lies in memory, then the port low byte first.
  std::memcpy(&key_bytes[20], &address, sizeof(address));
  key_bytes[24] = static_cast<uint8_t>(port);
  key_bytes[25] = static_cast<uint8_t>(port >> 8U);
  uint32_t hash = 0;
  for (const uint8_t byte : key_bytes) {
    hash = (hash << 4U) + byte;
    if (const uint32_t top = hash & TOP_BITS; top != 0) hash = (hash ^ (top >> 24U)) & ~top;
  }
  return hash & KEY_BITS;
}

}  // namespace dravex
