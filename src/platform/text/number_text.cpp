// Numbers as text and back.
#include "platform/text/number_text.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "platform/codecs/hex.h"
#include "platform/text/strings.h"

namespace dravex {

std::string ka_u64toa(uint64_t value, uint32_t radix, size_t room) {
  assert(radix >= 2 && radix <= HEX_DIGITS.size());
  std::string digits;
  while (digits.size() < room && (value != 0 || digits.empty())) {
    digits += HEX_DIGITS[value % radix];
    value /= radix;
  }
  std::ranges::reverse(digits);
  return digits;
}

std::string ka_i64toa(int64_t value, uint32_t radix, size_t room) {
  const auto bits = static_cast<uint64_t>(value);
  if (value >= 0) return ka_u64toa(bits, radix, room);
  return room < 2 ? "" : '-' + ka_u64toa(0 - bits, radix, room - 1);
}

uint32_t ka_digit_bit_count(uint64_t value) {
  return static_cast<uint32_t>(ka_u64toa(value).size());
}

result ka_str_to_u64(std::string_view text, uint64_t& value) {
  if (text.starts_with("-1")) {
    value = UINT64_MAX;
    return SUCCESS;
  }
  if (text.empty() || !std::ranges::all_of(text, is_digit)) return INVALID_ARGUMENT;
  value = 0;
  for (const char digit : text) value = value * DECIMAL + static_cast<uint64_t>(digit - '0');
  return SUCCESS;
}

int32_t ka_atoi(std::string_view text) {
  return static_cast<int32_t>(std::strtol(std::string{text}.c_str(), nullptr, DECIMAL));
}

}  // namespace dravex
