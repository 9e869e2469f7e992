// Conversions between GBK, BIG5, UTF-8 and UTF-16, and the guess of a text's set.
#include "platform/text/charset.h"

#include <algorithm>
#include <array>

#include "platform/text/code_table.h"
#include "platform/text/utf8.h"

namespace dravex {
namespace {

constexpr uint8_t LAST_SINGLE_BYTE = 0x80;
constexpr char16_t LAST_UNIT = 0xFFE5;  // the highest that GBK has

constexpr size_t LONGEST_SEQUENCE = 4;
constexpr std::array<char32_t, LONGEST_SEQUENCE + 1> FIRST_VALUE_OF_LENGTH{0, 0, 0x80, 0x800, 0x10000};
constexpr char32_t FIRST_SURROGATE = 0xD800;
constexpr char32_t LAST_SURROGATE = 0xDFFF;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;
constexpr char C1_CONTROL_LEAD = '\xC2';
constexpr uint8_t LAST_C1_CONTROL_BYTE = 0x9F;

// In well-formed UTF-8, 0xC2 only ever leads a sequence.
size_t c1_control_from(std::string_view utf8, size_t from) {
  for (size_t at = utf8.find(C1_CONTROL_LEAD, from); at != std::string_view::npos;
       at = utf8.find(C1_CONTROL_LEAD, at + 1)) {
    if (static_cast<uint8_t>(utf8[at + 1]) <= LAST_C1_CONTROL_BYTE) return at;
  }
  return utf8.size();
}

bool append_utf8(std::string& output, char16_t unit) {
  if (unit > LAST_UNIT) return false;
  const auto put = [&](uint8_t mark, unsigned bytes_behind) {
    output += static_cast<char>(mark | (unit >> (bytes_behind * UTF8_PAYLOAD_BITS) & UTF8_PAYLOAD_MASK));
  };
  if (unit < FIRST_VALUE_OF_LENGTH[2]) {
    output += static_cast<char>(unit);
  } else if (unit < FIRST_VALUE_OF_LENGTH[3]) {
    put(UTF8_LEAD_OF_2, 1);
    put(UTF8_CONTINUATION, 0);
  } else {
    put(UTF8_LEAD_OF_3, 2);
    put(UTF8_CONTINUATION, 1);
    put(UTF8_CONTINUATION, 0);
  }
  return true;
}

bool append_unit(std::u16string& output, char16_t unit) {
  output += unit;
  return true;
}

bool append_code(std::string& output, const code_table& table, char16_t unit) {
  const auto code = table.code_of(unit);
  if (code) output += {static_cast<char>(*code >> 8), static_cast<char>(*code)};
  return code.has_value();
}

bool append_gbk(std::string& output, char16_t unit) {
  return append_code(output, GBK_TABLE, unit);
}

// A byte that starts no character, such as a lead at the very end, is copied.
template <typename Output>
std::optional<Output> from_double_byte(std::string_view text, const code_table& table,
                                       bool (*append)(Output&, char16_t)) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Output output;
  while (!text.empty()) {
    const auto lead = static_cast<uint8_t>(text.front());
    if (lead <= LAST_SINGLE_BYTE || text.size() == 1) {
      output += static_cast<typename Output::value_type>(lead);
      text.remove_prefix(1);
      continue;
    }
    const auto unit = table.unit_of(double_byte_code(text[0], text[1]));
    if (!unit || !append(output, *unit)) return std::nullopt;
    text.remove_prefix(2);
  }
  return output;
}

// Takes a sequence of two or three bytes off the front.
std::optional<char16_t> take_unit(std::string_view& text) {
  const size_t length = leading_ones(text.front());
  if (length < 2 || length > 3 || length > text.size()) return std::nullopt;
  const std::string_view sequence = text.substr(0, length);
  if (std::ranges::any_of(sequence, is_ascii)) return std::nullopt;
  text.remove_prefix(length);
  return static_cast<char16_t>(decode_sequence(sequence));
}

std::optional<std::string> utf8_to_double_byte(std::string_view text, const code_table& table) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string output;
  while (!text.empty()) {
    if (leading_ones(text.front()) < 2 || text.size() == 1 || is_ascii(text[1])) {
      output += text.front();
      text.remove_prefix(1);
    } else if (const auto unit = take_unit(text); !unit || !append_code(output, table, *unit)) {
      return std::nullopt;
    }
  }
  return output;
}

// True when the text consists of ASCII and of complete sequences that pass the test.
bool all_sequences(std::string_view text, bool (*test)(std::string_view)) {
  while (!text.empty()) {
    const size_t length = leading_ones(text.front());
    if (length == 1 || length > text.size()) return false;
    const std::string_view sequence = text.substr(0, length);
    if (length != 0 && !(std::ranges::all_of(sequence.substr(1), is_continuation) && test(sequence))) {
      return false;
    }
    text.remove_prefix(std::max<size_t>(length, 1));
  }
  return true;
}

bool is_shortest_form_of_a_scalar(std::string_view sequence) {
  if (sequence.size() > LONGEST_SEQUENCE) return false;
  const char32_t value = decode_sequence(sequence);
  return value >= FIRST_VALUE_OF_LENGTH[sequence.size()] && value <= LAST_CODE_POINT &&
         (value < FIRST_SURROGATE || value > LAST_SURROGATE);
}

code_page guess_for_conversion(std::string_view text) {
  const code_page guess = ka_conjecture_code_page(text);
  return guess == code_page::GBK && ka_is_utf8(text) ? code_page::UTF8 : guess;
}

}  // namespace

std::optional<std::string> ka_gbk_2_utf8(std::string_view text) {
  return from_double_byte(text, GBK_TABLE, append_utf8);
}

std::optional<std::string> ka_big5_2_utf8(std::string_view text) {
  return from_double_byte(text, BIG5_TABLE, append_utf8);
}

std::optional<std::string> ka_utf8_2_gbk(std::string_view text) {
  return utf8_to_double_byte(text, GBK_TABLE);
}

std::optional<std::string> ka_utf8_2_big5(std::string_view text) {
  return utf8_to_double_byte(text, BIG5_TABLE);
}

std::optional<std::string> ka_big5_2_gbk(std::string_view text) {
  return from_double_byte(text, BIG5_TABLE, append_gbk);
}

std::optional<std::u16string> ka_gbk_2_unicode(std::string_view text) {
  return from_double_byte(text, GBK_TABLE, append_unit);
}

std::optional<std::u16string> ka_big5_2_unicode(std::string_view text) {
  return from_double_byte(text, BIG5_TABLE, append_unit);
}

std::optional<std::string> ka_unicode_2_gbk(std::u16string_view text) {
  std::string output;
  for (const char16_t unit : text) {
    if (unit != 0 && unit < FIRST_VALUE_OF_LENGTH[2]) {
      output += static_cast<char>(unit);
    } else if (!append_gbk(output, unit)) {
      return std::nullopt;
    }
  }
  return output;
}

std::optional<std::u16string> ka_utf8_2_unicode(std::string_view text) {
  std::u16string output;
  while (!text.empty() && static_cast<uint8_t>(text.front()) < UTF8_LEAD_OF_4) {
    if (text.front() != '\0' && is_ascii(text.front())) {
      output += static_cast<char16_t>(text.front());
      text.remove_prefix(1);
    } else if (const auto unit = take_unit(text)) {
      output += *unit;
    } else {
      return std::nullopt;
    }
  }
  return output;
}

std::string ka_unicode_2_utf8(std::u16string_view text) {
  std::string output;
  for (const char16_t unit : text) {
    if (!append_utf8(output, unit)) break;
  }
  return output;
}

std::optional<std::string> ka_any_format_to_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (guess_for_conversion(text)) {
    case code_page::GBK: return ka_gbk_2_utf8(text);
    case code_page::BIG5: return ka_big5_2_utf8(text);
    default: return std::string{text};
  }
}

std::optional<std::string> ka_any_format_to_gbk(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (guess_for_conversion(text)) {
    case code_page::UTF8: return ka_utf8_2_gbk(text);
    case code_page::BIG5: return ka_big5_2_gbk(text);
    default: return std::string{text};
  }
}

std::optional<std::u16string> ka_any_format_to_unicode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (guess_for_conversion(text)) {
    case code_page::GBK: return ka_gbk_2_unicode(text);
    case code_page::BIG5: return ka_big5_2_unicode(text);
    default: return ka_utf8_2_unicode(text);
  }
}

std::optional<std::string> ensure_utf8(std::string_view text) {
  return is_valid_utf8(text) ? std::string{text} : ka_any_format_to_utf8(text);
}

bool ka_is_utf8(std::string_view text) {
  return !std::ranges::all_of(text, is_ascii) &&
         all_sequences(text, [](std::string_view sequence) { return sequence.size() >= 3; });
}

bool is_valid_utf8(std::string_view text) {
  return all_sequences(text, is_shortest_form_of_a_scalar);
}

size_t find_c1_control(std::string_view text) {
  return is_valid_utf8(text) ? c1_control_from(text, 0) : text.size();
}

std::string replace_c1_controls(std::string_view text, char stand_in) {
  std::string replaced{text};
  if (!is_valid_utf8(text)) return replaced;
  for (size_t at = c1_control_from(replaced, 0); at < replaced.size(); at = c1_control_from(replaced, at + 1))
    replaced.replace(at, C1_CONTROL_LENGTH, 1, stand_in);
  return replaced;
}

std::string replace_invalid_utf8(std::string_view text, char stand_in) {
  std::string valid;
  while (!text.empty()) {
    const size_t length = std::max<size_t>(leading_ones(text.front()), 1);
    const std::string_view sequence = text.substr(0, length);
    const bool is_whole = sequence.size() == length && is_valid_utf8(sequence);
    if (is_whole) {
      valid += sequence;
    } else {
      valid += stand_in;
    }
    text.remove_prefix(is_whole ? length : 1);
  }
  return valid;
}

std::string_view cut_utf8(std::string_view text, size_t max_size) {
  if (text.size() <= max_size) return text;
  size_t lead = max_size;
  while (lead > 0 && max_size - lead < LONGEST_SEQUENCE - 1 && is_continuation(text[lead])) --lead;
  const bool straddles = !is_continuation(text[lead]) && lead + leading_ones(text[lead]) > max_size;
  return text.substr(0, straddles ? lead : max_size);
}

}  // namespace dravex
