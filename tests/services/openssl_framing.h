// The hub framing as a server would do it with OpenSSL: AES-128 over everything behind the first 12 bytes,
// under the MD5 of the first 8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravex::test {

// Nothing when the padding is wrong.
[[nodiscard]] std::optional<std::string> openssl_decipher(std::string_view framed);

// Sets the length field. A broken padding holds zeros.
[[nodiscard]] std::string openssl_encipher(std::string_view plain, bool break_padding = false);

// A plain form-54 packet: version 54, the sequence, the length of the rest, then the rest.
[[nodiscard]] std::string hub_packet(uint32_t sequence, std::string_view rest);

}  // namespace dravex::test
