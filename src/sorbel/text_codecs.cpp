// Hexadecimal and base64 text for the companion library.
#include <array>
#include <string_view>

#include <sorbel/text_codecs.h>

namespace {

// Converts between raw bytes and their hexadecimal, percent-escaped and base64 text. Decoding
// looks each character up in a 256-entry table built at compile time, where NOT_A_DIGIT marks
// characters outside the alphabet. No function reports an error: malformed input yields an empty,
// shortened or literally copied result, so callers that care must check the text themselves.
constexpr std::string_view UPPER_HEX = "0123456789ABCDEF";
constexpr std::string_view BASE64_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t NOT_A_DIGIT = -1;

constexpr std::array<int8_t, 256> make_hex_values() {
  std::array<int8_t, 256> values{};
  values.fill(NOT_A_DIGIT);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) values['A' + i] = values['a' + i] = static_cast<int8_t>(10 + i);
  return values;
}
constexpr std::array<int8_t, 256> HEX2DEC = make_hex_values();

constexpr std::array<int8_t, 256> make_base64_values() {
  std::array<int8_t, 256> values{};
  values.fill(NOT_A_DIGIT);
  for (size_t i = 0; i < BASE64_CHARS.size(); ++i)
    values[static_cast<uint8_t>(BASE64_CHARS[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> BASE64_VALUES = make_base64_values();

int8_t hex_value(char c) {
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise become a negative
  // index.
  return HEX2DEC[static_cast<uint8_t>(c)];
}

bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Two characters read as a stream reads a hexadecimal number: blanks, a sign, digits up to another character.
uint8_t pair_value(char first, char second) {
  const std::array<char, 2> pair{first, second};
  std::string_view rest{pair.data(), pair.size()};
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  // The sign takes up one of the two characters, so "-1" gives 255 and " 5" gives 5, while "4G"
  // stops at the G and gives 4.
  const bool negative = !rest.empty() && rest.front() == '-';
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  int value = 0;
  bool any_digit = false;
  for (; !rest.empty() && hex_value(rest.front()) != NOT_A_DIGIT; rest.remove_prefix(1)) {
    value = value * 16 + hex_value(rest.front());
    any_digit = true;
  }
  if (!any_digit) return 0;
  return static_cast<uint8_t>(negative ? -value : value);
}

}  // namespace

std::string StringS2Hex(const std::string& bytes) {
  std::string text;
  text.reserve(2 * bytes.size());
  for (const char byte : bytes) {
    text += UPPER_HEX[static_cast<uint8_t>(byte) >> 4];
    text += UPPER_HEX[static_cast<uint8_t>(byte) & 0x0F];
  }
  return text;
}

// An odd length gives an empty string, as empty input does. A pair without digits still adds a
// zero byte, so the result is always half as long as an even text.
std::string StringHex2S(const std::string& text) {
  if (text.size() % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) bytes += static_cast<char>(pair_value(text[i], text[i + 1]));
  return bytes;
}

std::string UrlDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  size_t i = 0;
  // The bound leaves the last two characters, which cannot start a whole escape, to the append
  // below. After an escape at the very end i equals the size, and the append adds nothing. A '+'
  // stays a '+'.
  for (; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && hex_value(text[i + 1]) != NOT_A_DIGIT && hex_value(text[i + 2]) != NOT_A_DIGIT) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  decoded.append(text, i);
  return decoded;
}

std::string base64_encode(const uint8_t* bytes, uint32_t length) {
  std::string text;
  text.reserve((length + 2) / 3 * 4);
  for (uint32_t i = 0; i < length; i += 3) {
    const uint32_t left = length - i;
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (left > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (left > 2) group |= bytes[i + 2];
    for (uint32_t k = 0; k < 4; ++k) {
      // With left bytes remaining, left + 1 characters carry data and '=' fills the rest: the
      // single byte 'M' (0x4D) gives the indexes 19 and 16, hence "TQ==".
      text += k <= left ? BASE64_CHARS[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::string base64_decode(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  size_t count = 0;
  for (const char c : text) {
    const int8_t value = BASE64_VALUES[static_cast<uint8_t>(c)];
    // Padding, a line break or any other foreign character ends the decoding, and what came before
    // it is kept.
    if (value == NOT_A_DIGIT) break;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      for (int shift = 16; shift >= 0; shift -= 8) bytes += static_cast<char>(group >> shift);
      group = 0;
      count = 0;
    }
  }
  // A last group of k characters holds k - 1 bytes at its top.
  if (count >= 2) {
    // Moves a short group to where a full one would have its bits: "TWE=" leaves three characters,
    // 18 bits, which shift up by 6 and give the two bytes "Ma". A single leftover character holds
    // no whole byte and is dropped.
    group <<= 6 * (4 - count);
    for (size_t k = 0; k + 1 < count; ++k) bytes += static_cast<char>(group >> (16 - 8 * k));
  }
  return bytes;
}
