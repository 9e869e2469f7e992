// Searching, trimming and splitting byte strings.
#include "platform/text/strings.h"

#include <algorithm>

namespace dravex {
namespace {

// Letters are folded whatever their top bit.
char fold(char c) {
  constexpr int TOP_BIT = 0x80;
  return static_cast<char>(ka_tolower(static_cast<char>(c & (TOP_BIT - 1))) | (c & TOP_BIT));
}

}  // namespace

bool has_control_byte(std::string_view text) {
  return std::ranges::any_of(text, is_control);
}

std::string ka_string_to_low_case(std::string_view text) {
  std::string lowered{text};
  std::ranges::transform(lowered, lowered.begin(), ka_tolower);
  return lowered;
}

int ka_stricmp(std::string_view a, std::string_view b) {
  return ka_string_to_low_case(a).compare(ka_string_to_low_case(b));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, ka_tolower, ka_tolower);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

size_t ka_stristr(std::string_view text, std::string_view needle, size_t offset) {
  for (size_t at = offset; at < text.size(); ++at) {
    if (std::ranges::equal(text.substr(at, needle.size()), needle, {}, fold, fold)) return at;
  }
  return std::string_view::npos;
}

size_t ka_strichr(std::string_view text, char c, size_t offset) {
  return ka_stristr(text, {&c, 1}, offset);
}

size_t ka_strirchr(std::string_view text, char c) {
  for (size_t at = text.size(); at-- > 0;) {
    if (fold(text[at]) == fold(c)) return at;
  }
  return std::string_view::npos;
}

std::string_view ka_trim_prefix_lws(std::string_view text) {
  return text.substr(std::min(text.find_first_not_of(BLANKS), text.size()));
}

std::string_view ka_trim_postfix_lws(std::string_view text) {
  return text.substr(0, text.find_last_not_of(BLANKS) + 1);
}

std::string_view trim_lws(std::string_view text) {
  return ka_trim_prefix_lws(ka_trim_postfix_lws(text));
}

std::vector<std::string_view> ka_divide_str(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    pieces.push_back(text.substr(0, text.find(separator)));
    text.remove_prefix(std::min(pieces.back().size() + 1, text.size()));
  }
  return pieces;
}

result ka_replace_str(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty() || to.size() > from.size()) return FAILURE;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return SUCCESS;
}

std::string_view field_text(std::span<const char> field) {
  return {field.data(), static_cast<size_t>(std::ranges::find(field, '\0') - field.begin())};
}

bool copy_to_field(std::span<char> field, std::string_view text) {
  if (field.empty()) return false;
  const size_t copied = text.copy(field.data(), field.size() - 1);
  std::ranges::fill(field.subspan(copied), '\0');
  return copied == text.size();
}

int ka_memcmp(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const auto [in_a, in_b] = std::ranges::mismatch(a, b);
  if (in_a == a.end() || in_b == b.end()) return 0;
  return static_cast<int8_t>(*in_a) - static_cast<int8_t>(*in_b);
}

bool ka_data_cmp(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::ranges::equal(a, b);
}

}  // namespace dravex
