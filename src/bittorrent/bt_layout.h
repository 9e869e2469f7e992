// Where a torrent's bytes lie: its files end to end in one byte stream cut into pieces, and the padded unit
// space in which every file starts on a 64 KiB unit, so that no unit holds bytes of two files. Built once
// for a task and never changed. Core thread, or any thread for a copy.
//
// Plain ranges here are padded units, the space of the task's dispatcher and of its peers' pipes. A
// sub-file's own units have a type of their own, and only the conversions below lead from one to the other.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/torrent_parser.h"
#include "platform/containers/range.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint64_t BT_UNIT_SIZE = DATA_UNIT_SIZE;

// Units of one sub-file, counted from its first unit.
struct sub_file_units;
using sub_file_range = basic_range<uint32_t, sub_file_units>;

// A sub-file's file_info and its record count in the sub-file's own units with plain ranges. These mark
// such a range where it meets the sub-file's type, and are used there alone.
[[nodiscard]] constexpr sub_file_range of_file_info(range file_info_units) {
  return {file_info_units.index, file_info_units.num};
}
[[nodiscard]] constexpr range for_file_info(sub_file_range units) {
  return {units.index, units.num};
}

// A span of the torrent's byte stream.
struct bt_range {
  uint64_t position = 0;
  uint64_t length = 0;
  [[nodiscard]] uint64_t end() const { return position + length; }
  bool operator==(const bt_range&) const = default;
};

struct bt_file_entry {
  uint64_t offset = 0;  // in the stream
  uint64_t size = 0;
  uint32_t first_unit = 0;  // in the padded space
  uint32_t unit_count = 0;  // 0 for an empty file, which shares its first unit with the next file
  [[nodiscard]] uint64_t end() const { return offset + size; }
};

// The part of a byte range that lies in one file.
struct bt_file_share {
  uint32_t file = 0;
  uint64_t offset_in_file = 0;
  uint64_t length = 0;
};

struct bt_layout {
  std::vector<bt_file_entry> files;
  uint64_t total_size = 0;
  uint32_t piece_length = 0;
  uint32_t piece_count = 0;
};

// BT_ERR_NO_FILES without files, BT_ERR_GENERAL for a piece length of 0.
result make_bt_layout(const torrent_parser& torrent, bt_layout& layout);

// The piece's bytes: the last piece is shorter when the total size is no multiple of the piece length.
[[nodiscard]] bt_range piece_range(const bt_layout& layout, uint32_t piece);

// The pieces that overlap the file, first and last; nothing for an empty file or one beyond the files.
[[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> pieces_of_file(const bt_layout& layout,
                                                                          uint32_t file);

// One share for each non-empty file that the range touches, in file order. Empty for a range beyond the
// stream's end.
[[nodiscard]] std::vector<bt_file_share> file_shares(const bt_layout& layout, bt_range bytes);

// The file's own units that the byte range touches.
[[nodiscard]] sub_file_range units_in_file(const bt_layout& layout, uint32_t file, bt_range bytes);

// The padded units of a file.
[[nodiscard]] range padded_units_of_file(const bt_layout& layout, uint32_t file);

// Between a file's own units and the padded space. Only the units inside the file go across: the rest of a
// range is cut off, and a range outside the file gives an empty one.
[[nodiscard]] range sub_file_to_padded(const bt_layout& layout, uint32_t file, sub_file_range units);
[[nodiscard]] sub_file_range padded_to_sub_file(const bt_layout& layout, uint32_t file, range units);

// The byte range that padded units hold, padding left out. Nothing for units beyond the space.
[[nodiscard]] std::optional<bt_range> padded_to_bytes(const bt_layout& layout, range units);

}  // namespace dravex
