// The 20-byte identifiers of a file's content: cid, gcid and the bcid of each block. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t CID_SIZE = 20;

// The same type as sha1_digest. All zero means none; str2hex gives its text.
using content_id = std::array<uint8_t, CID_SIZE>;

inline constexpr result CID_IS_ZERO{1};

[[nodiscard]] constexpr bool ka_is_cid_valid(const content_id& cid) {
  return cid != content_id{};
}

// Reads the first 40 characters. FAILURE unless they are hexadecimal digits, CID_IS_ZERO when all are '0'.
result ka_string_to_cid(std::string_view text, content_id& cid);

}  // namespace dravex
