// The bytes of UTF-8, for the converters and the guesser.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

namespace dravex {

inline constexpr uint8_t UTF8_CONTINUATION = 0x80;
inline constexpr uint8_t UTF8_LEAD_OF_2 = 0xC0;
inline constexpr uint8_t UTF8_LEAD_OF_3 = 0xE0;
inline constexpr uint8_t UTF8_LEAD_OF_4 = 0xF0;
inline constexpr unsigned UTF8_PAYLOAD_BITS = 6;
inline constexpr uint8_t UTF8_PAYLOAD_MASK = 0x3F;

// 0 for ASCII, 1 for a continuation byte, and for a lead byte the length of its sequence.
[[nodiscard]] constexpr size_t leading_ones(char byte) {
  return static_cast<size_t>(std::countl_one(static_cast<uint8_t>(byte)));
}

[[nodiscard]] constexpr bool is_ascii(char byte) {
  return leading_ones(byte) == 0;
}

[[nodiscard]] constexpr bool is_continuation(char byte) {
  return leading_ones(byte) == 1;
}

// The value of a sequence of two to four bytes. Nothing is checked.
[[nodiscard]] constexpr char32_t decode_sequence(std::string_view sequence) {
  char32_t value = static_cast<uint8_t>(sequence.front()) & (0x7FU >> sequence.size());
  for (const char byte : sequence.substr(1)) value = value << UTF8_PAYLOAD_BITS | (byte & UTF8_PAYLOAD_MASK);
  return value;
}

}  // namespace dravex
