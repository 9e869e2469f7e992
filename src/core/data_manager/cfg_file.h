// The configuration file "<name>.tud.cfg", from which a download resumes. The format is pure functions
// between bytes and a record; the functions that take a path block their thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_manager/file_version.h"
#include "core/file_manager/block_index.h"
#include "platform/containers/range_list.h"

namespace dravex {

using cfg_hash = std::array<uint8_t, 20>;

struct cfg_record {
  uint64_t file_size = 0;  // 0 while unknown
  bool is_temporary = false;
  std::string name;  // whoever planted the file chose it, so it must never select a file
  std::string origin_url;
  std::string referrer;
  uint32_t block_size = 0;
  std::optional<cfg_hash> cid;
  std::optional<cfg_hash> mdzarnik;
  range_list written;
  std::optional<std::vector<uint8_t>> check_bitmap;  // lowest bit first; may be shorter than the blocks need
  bool written_means_checked = false;                // version 3, which has no bitmap; never written
  std::optional<disk_block_index> block_index;       // present in block-index mode
  std::optional<file_validator> validator;           // after the last field, where older readers stop
  bool operator==(const cfg_record&) const = default;
};

// Version 6 with a block index, else version 5. The URLs lose their user and password.
[[nodiscard]] std::vector<uint8_t> encode_cfg(const cfg_record& record);

// Versions 3 to 6. The written units come back in units of 64 KiB: of a record in other units, those that its
// ranges cover wholly. Nothing for a record of which a field does not fit the file, such as a range past its
// last unit. Whether the record fits its data file is for the caller to check.
[[nodiscard]] std::optional<cfg_record> decode_cfg(std::span<const uint8_t> bytes);

// Nothing for a file that is missing, unreadable or damaged.
[[nodiscard]] std::optional<cfg_record> read_cfg_file(const std::string& path);

// The bytes that the file records as written, in its own units; 0 on any failure.
[[nodiscard]] uint64_t file_info_get_downsize_from_cfg_file(const std::string& path);

}  // namespace dravex
