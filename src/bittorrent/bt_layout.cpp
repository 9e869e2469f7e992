// A torrent's byte stream and padded unit space, and the conversions between pieces, files and units.
#include "bittorrent/bt_layout.h"

#include <algorithm>

#include "formats/torrent_queries.h"
#include "platform/assert.h"

namespace dravex {
namespace {

// Rounds up, so a partly filled last unit counts as a whole one: 65,537 bytes take 2 units and 0
// bytes take none.
uint32_t units_for(uint64_t size) {
  return static_cast<uint32_t>((size + BT_UNIT_SIZE - 1) / BT_UNIT_SIZE);
}

// The non-empty file that holds a stream position: empty files share it with the file after them.
size_t file_at(const bt_layout& layout, uint64_t position) {
  // The last entry whose offset is at or before the position. This relies on entries in offset
  // order and on a first entry no later than the position, or the step back from begin() would
  // wrap.
  const auto after = std::ranges::upper_bound(layout.files, position, {}, &bt_file_entry::offset);
  size_t file = static_cast<size_t>(after - layout.files.begin()) - 1;
  while (file + 1 < layout.files.size() && layout.files[file].size == 0) ++file;
  return file;
}

[[maybe_unused]] uint64_t share_total(const std::vector<bt_file_share>& shares) {
  uint64_t total = 0;
  for (const bt_file_share& share : shares) total += share.length;
  return total;
}

// Whether the bytes are those of the padded units, padding left out: each unit of the run holds its file's
// bytes from its start, and its file's share of the bytes goes back to the same units.
[[maybe_unused]] bool holds_units_of(const bt_layout& layout, range units, bt_range bytes) {
  // Counting the units as well as checking each share catches a unit of the run that no share of
  // the bytes reaches.
  uint64_t data_units = 0;
  for (const bt_file_share& share : file_shares(layout, bytes)) {
    const sub_file_range own = units_in_file(layout, share.file, bytes);
    const range padded = sub_file_to_padded(layout, share.file, own);
    if (!units.contains(padded) || padded.num != own.num) return false;
    data_units += padded.num;
  }
  return data_units == units.num;
}

}  // namespace

// The layout is built in a local and moved out at the end, so a failed call leaves the caller's
// layout as it was.
result make_bt_layout(const torrent_parser& torrent, bt_layout& layout) {
  if (tp_get_piece_size(torrent) == 0) return BT_ERR_GENERAL;
  if (torrent.files.empty()) return BT_ERR_NO_FILES;
  bt_layout made{.total_size = tp_get_file_total_size(torrent), .piece_length = tp_get_piece_size(torrent)};
  // Rounded up for a short last piece: 100 bytes in pieces of 40 make 3. A total size of 0 makes
  // none.
  const uint64_t pieces = (made.total_size + made.piece_length - 1) / made.piece_length;
  if (pieces > UINT32_MAX) return BT_ERR_GENERAL;
  made.piece_count = static_cast<uint32_t>(pieces);
  uint64_t next_unit = 0;
  for (const torrent_file& file : torrent.files) {
    const uint32_t count = units_for(file.size);
    // The running count is 64 bits wide, so this sum can pass the 32-bit limit and be refused
    // instead of wrapping.
    if (next_unit + count > UINT32_MAX) return BT_ERR_GENERAL;
    made.files.push_back({.offset = file.offset,
                          .size = file.size,
                          .first_unit = static_cast<uint32_t>(next_unit),
                          .unit_count = count});
    next_unit += count;
  }
  layout = std::move(made);
  return SUCCESS;
}

bt_range piece_range(const bt_layout& layout, uint32_t piece) {
  // Widened before multiplying, since piece number times piece length soon exceeds 32 bits.
  const uint64_t start = uint64_t{piece} * layout.piece_length;
  // The inner min keeps the subtraction from going below zero. With 100 bytes in pieces of 40,
  // piece 2 gives 20 bytes at 80, while piece 3 starts at 120 and gets length 0.
  const bt_range bytes{
      start, std::min<uint64_t>(layout.piece_length, layout.total_size - std::min(start, layout.total_size))};
  DRAVEX_ASSERT((piece < layout.piece_count) == (bytes.length > 0));
  DRAVEX_ASSERT(bytes.length == 0 || bytes.end() <= layout.total_size);
  return bytes;
}

std::optional<std::pair<uint32_t, uint32_t>> pieces_of_file(const bt_layout& layout, uint32_t file) {
  if (file >= layout.files.size() || layout.files[file].size == 0) return std::nullopt;
  const bt_file_entry& entry = layout.files[file];
  // The last piece is that of the file's last byte, not of its end: a file of 40 bytes at offset
  // 40 with pieces of 40 lies in piece 1 alone.
  const std::pair pieces{static_cast<uint32_t>(entry.offset / layout.piece_length),
                         static_cast<uint32_t>((entry.end() - 1) / layout.piece_length)};
  DRAVEX_ASSERT(pieces.first <= pieces.second && pieces.second < layout.piece_count);
  return pieces;
}

std::vector<bt_file_share> file_shares(const bt_layout& layout, bt_range bytes) {
  std::vector<bt_file_share> shares;
  if (bytes.length == 0 || bytes.end() > layout.total_size) return shares;
  for (size_t file = file_at(layout, bytes.position);
       file < layout.files.size() && layout.files[file].offset < bytes.end(); ++file) {
    const bt_file_entry& entry = layout.files[file];
    const uint64_t start = std::max(bytes.position, entry.offset);
    const uint64_t end = std::min(bytes.end(), entry.end());
    // Drops empty files between two others. With files of 100, 0 and 50 bytes, the 30 bytes at 90
    // give 10 bytes of file 0 and 20 of file 2.
    if (start < end) {
      shares.push_back({.file = static_cast<uint32_t>(file),
                        .offset_in_file = start - entry.offset,
                        .length = end - start});
    }
  }
  // Every byte of the range lies in exactly one file.
  DRAVEX_ASSERT(share_total(shares) == bytes.length);
  return shares;
}

sub_file_range units_in_file(const bt_layout& layout, uint32_t file, bt_range bytes) {
  const bt_file_entry& entry = layout.files.at(file);
  const uint64_t start = std::max(bytes.position, entry.offset);
  const uint64_t end = std::min(bytes.end(), entry.end());
  if (start >= end) return {};
  // Units count from the file's start, not the stream's, and one touched by a single byte counts
  // whole. Two byte ranges that meet inside a unit therefore both report it.
  const auto first = static_cast<uint32_t>((start - entry.offset) / BT_UNIT_SIZE);
  const auto last = static_cast<uint32_t>((end - 1 - entry.offset) / BT_UNIT_SIZE);
  const sub_file_range units{first, last - first + 1};
  DRAVEX_ASSERT(sub_file_range{0, entry.unit_count}.contains(units));
  return units;
}

range padded_units_of_file(const bt_layout& layout, uint32_t file) {
  const bt_file_entry& entry = layout.files.at(file);
  return {entry.first_unit, entry.unit_count};
}

range sub_file_to_padded(const bt_layout& layout, uint32_t file, sub_file_range units) {
  const bt_file_entry& entry = layout.files.at(file);
  // For a file of 3 units that starts at padded unit 10, own units 2 to 6 are cut to unit 2 and
  // come out as padded unit 12.
  const sub_file_range inside = sub_file_range::between(units.index, std::min(units.end(), entry.unit_count));
  const range padded = inside.empty() ? range{} : range{entry.first_unit + inside.index, inside.num};
  DRAVEX_ASSERT(padded.num == inside.num &&
                (padded.empty() || padded_units_of_file(layout, file).contains(padded)));
  return padded;
}

sub_file_range padded_to_sub_file(const bt_layout& layout, uint32_t file, range units) {
  const range whole = padded_units_of_file(layout, file);
  // The overlap is taken while both ranges are still padded, so the subtraction below cannot go
  // under zero.
  const range inside = relevant_range(units, whole);
  const sub_file_range own =
      inside.empty() ? sub_file_range{} : sub_file_range{inside.index - whole.index, inside.num};
  DRAVEX_ASSERT(sub_file_to_padded(layout, file, own) == inside);
  return own;
}

std::optional<bt_range> padded_to_bytes(const bt_layout& layout, range units) {
  if (units.num == 0 || layout.files.empty()) return std::nullopt;
  const auto holder = [&](uint32_t unit) {
    // Empty files have the same first unit as the file after them, so the search goes past them to
    // the last entry that starts at or before the unit.
    const auto after = std::ranges::upper_bound(layout.files, unit, {}, &bt_file_entry::first_unit);
    size_t file = static_cast<size_t>(after - layout.files.begin()) - 1;
    while (file + 1 < layout.files.size() && layout.files[file].unit_count == 0) ++file;
    return file;
  };
  const uint64_t last_unit = uint64_t{units.index} + units.num - 1;
  const bt_file_entry& back = layout.files.back();
  // The last file ends the padded space, even when it is empty, because its first unit is then the
  // count of all units before it.
  if (last_unit >= uint64_t{back.first_unit} + back.unit_count) return std::nullopt;
  const bt_file_entry& first = layout.files[holder(units.index)];
  const bt_file_entry& last = layout.files[holder(static_cast<uint32_t>(last_unit))];
  const uint64_t start = first.offset + (units.index - first.first_unit) * BT_UNIT_SIZE;
  // The min leaves out the padding of the last unit. With files of 100 and 70,000 bytes, units 0
  // and 1 end at 100 + 65,536 = 65,636, while units 0 to 2 end at 70,100, the second file's end.
  const uint64_t end = std::min(last.end(), last.offset + (last_unit + 1 - last.first_unit) * BT_UNIT_SIZE);
  const bt_range bytes{start, end - start};
  DRAVEX_ASSERT(bytes.end() <= layout.total_size && holds_units_of(layout, units, bytes));
  return bytes;
}

}  // namespace dravex
