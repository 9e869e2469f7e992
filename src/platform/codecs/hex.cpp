// Hexadecimal text.
#include "platform/codecs/hex.h"

#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr unsigned DIGIT_BITS = 4;
constexpr size_t DIGITS_OF_U32 = 8;

}  // namespace

bool is_hex_digit(char c) {
  return HEX_DIGITS.find(ka_toupper(c)) != std::string_view::npos;
}

std::string char2hex(uint8_t byte) {
  return {HEX_DIGITS[byte >> DIGIT_BITS], HEX_DIGITS[byte % HEX_DIGITS.size()]};
}

std::string str2hex(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t byte : bytes) text += char2hex(byte);
  return text;
}

uint8_t ka_hex_2_int(char c) {
  const size_t value = HEX_DIGITS.find(ka_toupper(c));
  // The 0 for a non-digit looks the same as the digit '0'; `is_hex_digit` tells them apart.
  return value != std::string_view::npos ? static_cast<uint8_t>(value) : 0;
}

uint32_t ka_hexstr_2_int(std::string_view text) {
  // The prefix goes before the length check, so "0x" followed by eight digits still passes.
  if (starts_with_ignoring_case(text, "0x")) text.remove_prefix(2);
  if (text.size() > DIGITS_OF_U32) return 0;
  uint32_t value = 0;
  // "1F" gives 1, then 1 * 16 + 15 = 31. An empty text, or a bare "0x", gives 0.
  for (const char digit : text) value = value << DIGIT_BITS | ka_hex_2_int(digit);
  return value;
}

}  // namespace dravex
