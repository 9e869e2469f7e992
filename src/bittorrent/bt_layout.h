// Where a torrent's bytes lie: its files end to end in one byte stream cut into pieces, and the padded unit
// space in which every file starts on a 64 KiB unit, so that no unit holds bytes of two files. Built once
// for a task and never changed. Core thread, or any thread for a copy.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/torrent_parser.h"
#include "platform/containers/range.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint64_t BT_UNIT_SIZE = DATA_UNIT_SIZE;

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

// The file's own units (counted from its first unit) that the byte range touches.
[[nodiscard]] range units_in_file(const bt_layout& layout, uint32_t file, bt_range bytes);

// The padded units of a file.
[[nodiscard]] range padded_units_of_file(const bt_layout& layout, uint32_t file);

// The byte range that padded units hold, padding left out. Nothing for units beyond the space.
[[nodiscard]] std::optional<bt_range> padded_to_bytes(const bt_layout& layout, range units);

}  // namespace dravex
