// The gcid of a file: the SHA-1 of the SHA-1 digests of its parts. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

inline constexpr result GCID_OF_EMPTY_FILE{static_cast<uint32_t>(-4)};

struct file_gcid {
  content_id gcid{};
  std::vector<content_id> part_hashes;
  uint64_t file_size = 0;
};

// 256 KiB, doubled up to 2 MiB while that leaves more than 512 parts; 0 for an empty file. Also the data
// manager's block size.
[[nodiscard]] uint32_t ka_calc_gcid_part_size(uint64_t file_size);

// Reads the whole file on the calling thread.
result ka_calc_file_gcid(std::string_view path, file_gcid& hashes);

}  // namespace dravex
