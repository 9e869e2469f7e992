// Searching, trimming and splitting of byte strings in any encoding. Any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr std::string_view BLANKS = " \t\r\n";

// Case mapping knows ASCII only, whatever locale the host has chosen.
[[nodiscard]] constexpr char ka_tolower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] constexpr char ka_toupper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
[[nodiscard]] constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
[[nodiscard]] constexpr bool is_control(char c) {
  return (c >= '\0' && c < ' ') || c == '\x7F';
}

[[nodiscard]] bool has_control_byte(std::string_view text);

[[nodiscard]] std::string ka_string_to_low_case(std::string_view text);

// Negative, zero or positive, like strcasecmp.
[[nodiscard]] int ka_stricmp(std::string_view a, std::string_view b);
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);
[[nodiscard]] bool ends_with_ignoring_case(std::string_view text, std::string_view suffix);

[[nodiscard]] constexpr bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// These three answer a position in the text, or npos. They also fold the bytes 0xC1 to 0xDA onto 0xE1 to
// 0xFA.
[[nodiscard]] size_t ka_stristr(std::string_view text, std::string_view needle, size_t offset = 0);
[[nodiscard]] size_t ka_strichr(std::string_view text, char c, size_t offset = 0);
[[nodiscard]] size_t ka_strirchr(std::string_view text, char c);

// Each answers a view into its argument.
[[nodiscard]] std::string_view ka_trim_prefix_lws(std::string_view text);
[[nodiscard]] std::string_view ka_trim_postfix_lws(std::string_view text);
[[nodiscard]] std::string_view trim_lws(std::string_view text);

// Empty pieces are kept, except one behind the last separator. The pieces are views into the text.
[[nodiscard]] std::vector<std::string_view> ka_divide_str(std::string_view text, char separator);

// Replaces every `from`, never rescanning a replacement. A text cannot grow: a longer `to` is a FAILURE.
result ka_replace_str(std::string& text, std::string_view from, std::string_view to);

// The text in a fixed field of a host record: up to its NUL, or the whole field when it has none.
[[nodiscard]] std::string_view field_text(std::span<const char> field);

// Fills a fixed field with the text and zeros. A text that leaves no room for a NUL is cut, and answers
// false.
bool copy_to_field(std::span<char> field, std::string_view text);

// Compares as many bytes as the shorter run has, each as a signed value: 0x80 to 0xFF order before 0x00.
[[nodiscard]] int ka_memcmp(std::span<const uint8_t> a, std::span<const uint8_t> b);

// True when the runs are equal.
[[nodiscard]] bool ka_data_cmp(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace dravex
