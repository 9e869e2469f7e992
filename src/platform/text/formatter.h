// The engine's own formatter, which builds request lines, reports and replies. Any thread.
//
// It knows %d and %ld (32 bits, signed), %u and %lu (32 bits), %x and %X (32 bits, both upper case), %lld,
// %llu and %s. Any other '%' is ordinary text and takes no argument, so "%%" and "%5d" print as they stand.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace dravex {

// A conversion whose argument is missing, or of the other kind, prints nothing.
struct format_argument {
  template <typename Number>
  requires std::integral<Number> || std::is_enum_v<Number>
  explicit format_argument(Number number) : value{static_cast<uint64_t>(number)} {}
  explicit format_argument(std::string_view text) : value{text} {}
  explicit format_argument(const char* text) : value{std::string_view{text != nullptr ? text : ""}} {}

  std::variant<uint64_t, std::string_view> value;
};

[[nodiscard]] std::string ka_vsnprintf(size_t size, std::string_view format,
                                       std::initializer_list<format_argument> arguments);

// The size counts a terminator, so the text has at most size - 1 bytes. A number that is cut keeps its last
// digits.
template <typename... Arguments>
[[nodiscard]] std::string ka_snprintf(size_t size, std::string_view format, const Arguments&... arguments) {
  return ka_vsnprintf(size, format, {format_argument(arguments)...});
}

// The same without a limit.
template <typename... Arguments>
[[nodiscard]] std::string ka_format(std::string_view format, const Arguments&... arguments) {
  return ka_snprintf(SIZE_MAX, format, arguments...);
}

}  // namespace dravex
