// Hexadecimal text: written in upper case, read in either. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";

[[nodiscard]] bool is_hex_digit(char c);

[[nodiscard]] std::string char2hex(uint8_t byte);
[[nodiscard]] std::string str2hex(std::span<const uint8_t> bytes);

// In these two a character that is no digit counts as 0. ka_decode_base16 is the strict reader.
[[nodiscard]] uint8_t ka_hex_2_int(char c);

// Up to eight digits behind an optional "0x"; 0 for a longer text.
[[nodiscard]] uint32_t ka_hexstr_2_int(std::string_view text);

}  // namespace dravex
