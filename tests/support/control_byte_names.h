// Names that a server, a torrent or a link may carry, with bytes that would act on a terminal that shows
// them. Every road by which a name comes in is tested with these.
#pragma once

#include <iterator>
#include <string_view>

namespace dravex::test {

inline constexpr std::string_view NAMES_WITH_CONTROL_BYTES[] = {
    "a\x01"
    "b\x1b[31mc\x7f.bin",          // a colour escape, among other controls
    "\x1b]0;owned\x07report.pdf",  // sets the window title
    "tab\tand\nline\rends.txt",
    "\x1b[2J\x1b[Hclear.iso",  // clears the screen
    // The same in C1 controls, written in UTF-8: U+009B is CSI, U+009D OSC and U+009C ST.
    "c1\xc2\x9b"
    "2Jx.txt",
    "\xc2\x9d"
    "0;owned\xc2\x9creport.pdf",
    "caf\xc3\xa9\xc2\x9b"
    "31m.mkv",
};

// The same names as they are shown and saved: each control byte, and each C1 control, is one '_'.
inline constexpr std::string_view NAMES_WITHOUT_CONTROL_BYTES[] = {
    "a_b_[31mc_.bin", "_]0;owned_report.pdf", "tab_and_line_ends.txt", "_[2J_[Hclear.iso",
    "c1_2Jx.txt",     "_0;owned_report.pdf",  "caf\xc3\xa9_31m.mkv",
};
static_assert(std::size(NAMES_WITHOUT_CONTROL_BYTES) == std::size(NAMES_WITH_CONTROL_BYTES));

// A control byte, or a C1 control in UTF-8 (0xC2 and 0x80 to 0x9F), anywhere: a terminal decodes each
// sequence by itself.
[[nodiscard]] constexpr bool holds_control_byte(std::string_view name) {
  for (size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    const auto next = at + 1 < name.size() ? static_cast<unsigned char>(name[at + 1]) : 0;
    if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) return true;
  }
  return false;
}

}  // namespace dravex::test
