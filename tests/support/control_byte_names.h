// Names that a server, a torrent or a link may carry, with bytes that would act on a terminal that shows
// them. Every road by which a name comes in is tested with these.
#pragma once

#include <algorithm>
#include <string_view>

namespace dravex::test {

inline constexpr std::string_view NAMES_WITH_CONTROL_BYTES[] = {
    "a\x01"
    "b\x1b[31mc\x7f.bin",          // a colour escape, among other controls
    "\x1b]0;owned\x07report.pdf",  // sets the window title
    "tab\tand\nline\rends.txt",
    "\x1b[2J\x1b[Hclear.iso",  // clears the screen
};

[[nodiscard]] constexpr bool holds_control_byte(std::string_view name) {
  return std::ranges::any_of(name, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace dravex::test
