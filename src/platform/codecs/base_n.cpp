// Base16, base32 and base64.
#include "platform/codecs/base_n.h"

#include <bit>

#include "platform/codecs/hex.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr std::string_view BASE32_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char PADDING = '=';
constexpr unsigned BYTE_BITS = 8;
constexpr unsigned BASE64_BITS = 6;
constexpr size_t BASE64_GROUP = 4;
constexpr size_t MAX_BASE64_LENGTH = 4095;

// Packs the digits into bytes, most significant bit first. `value_of` answers npos for a foreign character.
template <typename ValueOf>
result decode(std::string_view text, unsigned digit_bits, std::span<uint8_t> output, ValueOf value_of) {
  if (text.size() * digit_bits / BYTE_BITS > output.size()) return FAILURE;
  auto next = output.begin();
  size_t bits = 0;
  unsigned pending = 0;
  for (const char c : text) {
    const size_t value = value_of(c);
    if (value == std::string_view::npos) return FAILURE;
    bits = bits << digit_bits | value;
    pending += digit_bits;
    if (pending >= BYTE_BITS) {
      pending -= BYTE_BITS;
      *next++ = static_cast<uint8_t>(bits >> pending);
    }
  }
  return SUCCESS;
}

result decode_in_either_case(std::string_view text, std::string_view alphabet, std::span<uint8_t> output) {
  const auto digit_bits = static_cast<unsigned>(std::countr_zero(alphabet.size()));
  return decode(text, digit_bits, output, [&](char c) { return alphabet.find(ka_toupper(c)); });
}

}  // namespace

result ka_decode_base16(std::string_view text, std::span<uint8_t> output) {
  constexpr unsigned DIGIT_BITS = 4;
  constexpr size_t BETWEEN_NINE_AND_A = 9;
  return decode(std::string{text}.append(text.size() % 2, '0'), DIGIT_BITS, output, [](char c) {
    c = ka_toupper(c);
    // The digits are read as one run from '0' to 'F', in which the seven characters after '9' read as 9.
    if (c > '9' && c < 'A') return BETWEEN_NINE_AND_A;
    return HEX_DIGITS.find(c);
  });
}

result ka_decode_base32(std::string_view text, std::span<uint8_t> output) {
  return decode_in_either_case(text, BASE32_ALPHABET, output);
}

std::string ka_base64_encode(std::span<const uint8_t> data) {
  std::string text;
  size_t bits = 0;
  unsigned pending = 0;
  for (const uint8_t byte : data) {
    bits = bits << BYTE_BITS | byte;
    for (pending += BYTE_BITS; pending >= BASE64_BITS; pending -= BASE64_BITS) {
      text += BASE64_ALPHABET[(bits >> (pending - BASE64_BITS)) % BASE64_ALPHABET.size()];
    }
  }
  if (pending > 0) text += BASE64_ALPHABET[(bits << (BASE64_BITS - pending)) % BASE64_ALPHABET.size()];
  while (text.size() % BASE64_GROUP != 0) text += PADDING;
  return text;
}

result ka_base64_decode(std::string_view text, std::span<uint8_t> output, size_t& length) {
  if (text.size() > MAX_BASE64_LENGTH) return FAILURE;
  std::string digits{text.substr(0, text.find_last_not_of(PADDING) + 1)};
  // A last group of one character still gives a byte.
  if (digits.size() % BASE64_GROUP == 1) digits += BASE64_ALPHABET.front();
  DRAVEX_TRY(decode(digits, BASE64_BITS, output, [](char c) {
    const size_t value = BASE64_ALPHABET.find(c);
    return value != std::string_view::npos ? value : 0;
  }));
  length = digits.size() * BASE64_BITS / BYTE_BITS + 1;
  return SUCCESS;
}

}  // namespace dravex
