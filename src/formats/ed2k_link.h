// ed2k file links: ed2k://|file|NAME|SIZE|HASH|optional pieces|/. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/md4.h"
#include "platform/codecs/sha1.h"
#include "platform/result.h"

namespace dravex {

struct ed2k_source {
  uint32_t address = 0;  // in network byte order; all ones when the link's text is no address
  uint16_t port = 0;     // in host byte order
};

struct ed2k_link_info {
  std::string file_name;  // a valid name, never "." or "..", short enough to take the temporary suffix
  uint64_t file_size = 0;
  md4_digest file_hash{};
  sha1_digest aich_hash{};  // all zero when the link has none
  std::vector<ed2k_source> sources;
  std::vector<md4_digest> part_hashes;  // as many as the link lists, whatever the size calls for
  std::string source_url;
};

// FAILURE for a link that is not one, DT_ERR_INVALID_FILE_NAME for a name that gives no file of our own, or
// the code of a failed step. `info` changes only on success. A link with an empty name piece takes
// `name_if_none`, and without one names no file.
[[nodiscard]] result emule_extract_ed2k_link(std::string_view link, ed2k_link_info& info,
                                             std::string_view name_if_none = {});
// For a caller that needs no code.
[[nodiscard]] std::optional<ed2k_link_info> emule_extract_ed2k_link(std::string_view link,
                                                                    std::string_view name_if_none = {});

// The name is written as it is, without escapes. The link is cut to `size` - 1 bytes.
[[nodiscard]] std::string emule_create_ed2k_link(std::string_view name, uint64_t file_size,
                                                 const md4_digest& hash, size_t size = SIZE_MAX);

}  // namespace dravex
