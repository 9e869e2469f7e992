// The small hashes that the stores keep as keys.
#include "platform/codecs/hashes.h"

#include "platform/bytes.h"
#include "platform/codecs/crc16.h"

namespace dravex {
namespace {

// `Byte` decides how a byte above 0x7F enters the sum: 0x80 adds 0xFFFFFF80 as `int8_t` but 0x80
// as `uint8_t`, so swapping the type changes the stored keys.
template <typename Byte>
uint32_t elf_hash(std::span<const uint8_t> bytes, uint32_t hash) {
  constexpr uint32_t TOP_DIGIT = 0xF0000000;
  for (const uint8_t byte : bytes) {
    hash = (hash << 4) + static_cast<uint32_t>(static_cast<Byte>(byte));
    const uint32_t top = hash & TOP_DIGIT;
    // The digit about to be shifted out is folded into bits 4 to 7 and then cleared, so after at
    // least one byte the hash stays below 2^28.
    hash = (hash ^ (top >> 24)) & ~top;
  }
  return hash;
}

}  // namespace

uint32_t ka_elf_hashvalue(std::string_view text, uint32_t seed) {
  return elf_hash<int8_t>(bytes_of(text), seed);
}

uint32_t ka_get_url_hash_value(std::string_view text) {
  return ka_elf_hashvalue(text, 0) & INT32_MAX;
}

uint32_t ka_get_url_sum(std::string_view text) {
  uint32_t sum = 0;
  for (const char c : text) sum += static_cast<uint32_t>(static_cast<int8_t>(c));
  return sum;
}

uint64_t ka_generate_hash_from_size_crc_hashvalue(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const uint64_t hash = elf_hash<uint8_t>(bytes, UINT32_MAX);
  const uint64_t crc = ka_inv_crc16(ka_add_crc16(CRC16_INITIAL, bytes));
  // The size field wraps: 65536 bytes give 0 there.
  return hash << 32 | crc << 16 | static_cast<uint16_t>(bytes.size());
}

}  // namespace dravex
