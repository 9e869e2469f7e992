// Base16, base32 and base64 (RFC 4648). Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// Both take either case and no padding, and answer FAILURE for a foreign character or too small an output.
// An odd last hexadecimal digit is the high half of its byte; bits left over in base32 are dropped.
result ka_decode_base16(std::string_view text, std::span<uint8_t> output);
result ka_decode_base32(std::string_view text, std::span<uint8_t> output);

[[nodiscard]] std::string ka_base64_encode(std::span<const uint8_t> data);

// The length is one more than the bytes decoded. Padding is optional and a foreign character counts as 'A'.
// FAILURE for a text of more than 4095 characters or too small an output.
result ka_base64_decode(std::string_view text, std::span<uint8_t> output, size_t& length);

}  // namespace dravex
