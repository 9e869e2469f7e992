// Hexadecimal, URL and base64 text codecs. C++ linkage. A byte string is a std::string, zero bytes and all.
// None reports an error: each skips, stops or gives an empty result as described.
#pragma once

#include <cstdint>
#include <string>

#include <sorbel/export.h>

// Uppercase, two characters a byte.
SORBEL_API std::string StringS2Hex(const std::string& bytes);

// Text of odd length gives nothing. Each pair is read as a formatted hexadecimal number would be (leading
// blanks, an optional sign, digits up to another character) and gives its low 8 bits, or 0 when it holds no
// number: so "-1" is 0xFF and "4g" is 0x04.
SORBEL_API std::string StringHex2S(const std::string& text);

// Turns '%' and two hexadecimal digits into their byte and leaves everything else, '+' included.
SORBEL_API std::string UrlDecode(const std::string& text);

// Standard alphabet with '=' padding.
SORBEL_API std::string base64_encode(const uint8_t* bytes, uint32_t length);

// Stops at the first '=' or character outside the alphabet; a last group of 2 or 3 characters gives 1 or 2
// bytes, a single one nothing.
SORBEL_API std::string base64_decode(const std::string& text);
