// Numbers as text and back. Plain decimal output is std::to_string. Any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t DECIMAL = 10;
inline constexpr uint32_t HEXADECIMAL = 16;

// Upper-case digits of a radix from 2 to 16. A number longer than the room keeps its last digits.
[[nodiscard]] std::string ka_u64toa(uint64_t value, uint32_t radix = DECIMAL, size_t room = SIZE_MAX);

// A negative number without room for its sign and one digit gives an empty text.
[[nodiscard]] std::string ka_i64toa(int64_t value, uint32_t radix = DECIMAL, size_t room = SIZE_MAX);

// The number of decimal digits.
[[nodiscard]] uint32_t ka_digit_bit_count(uint64_t value);

// Decimal digits only, wrapping at 2^64; any text that begins with "-1" is all ones. Anything else is an
// INVALID_ARGUMENT and leaves the value alone.
result ka_str_to_u64(std::string_view text, uint64_t& value);

// For numbers that a peer sends: nothing unless the text is all decimal digits and fits.
[[nodiscard]] inline std::optional<uint64_t> parse_decimal(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The number that the text begins with, behind white space and a sign; 0 when there is none.
[[nodiscard]] int32_t ka_atoi(std::string_view text);

}  // namespace dravex
