// Download bookkeeping is counted in data units of 64 KiB. A range is a run of them.
#pragma once

#include <algorithm>
#include <cstdint>

namespace dravex {

inline constexpr uint32_t DATA_UNIT_SIZE = 65536;

// The space that the numbers count in, when one place deals with more than one: a range of one space does
// not convert to a range of another, so that only the functions that translate between them cross over.
struct data_units;  // a file's own units, which are also the dispatcher's, unless a place says otherwise

// The end must fit the type: callers refuse files of more units than that.
template <typename Position, typename Space = data_units>
struct basic_range {
  Position index = 0;
  Position num = 0;

  // Empty, at 0, unless first < last.
  [[nodiscard]] static constexpr basic_range between(Position first, Position last) {
    return first < last ? basic_range{first, last - first} : basic_range{};
  }

  [[nodiscard]] constexpr Position end() const { return index + num; }
  [[nodiscard]] constexpr bool empty() const { return num == 0; }
  [[nodiscard]] constexpr bool contains(basic_range other) const {
    return index <= other.index && other.end() <= end();
  }
  constexpr bool operator==(const basic_range&) const = default;
};

using range = basic_range<uint32_t>;        // in data units
using exact_range = basic_range<uint64_t>;  // in bytes

// The whole of a file whose size is not known yet.
inline constexpr range UNSIZED_FILE_RANGE{0, 0xFFFFFFFF};

// An empty range overlaps a range that holds its index.
[[nodiscard]] constexpr bool range_is_overlap(range a, range b) {
  return a.index >= b.index ? a.index < b.end() : a.end() > b.index;
}

// The units that both ranges hold.
[[nodiscard]] constexpr range relevant_range(range a, range b) {
  return range::between(std::max(a.index, b.index), std::min(a.end(), b.end()));
}

[[nodiscard]] constexpr uint32_t compute_unit_num(uint64_t length) {
  return static_cast<uint32_t>((length + DATA_UNIT_SIZE - 1) / DATA_UNIT_SIZE);
}

[[nodiscard]] constexpr uint64_t get_data_pos_from_index(uint32_t index) {
  return uint64_t{index} * DATA_UNIT_SIZE;
}

// The bytes of the range that lie inside the file. A file size of 0 is unknown and cuts nothing.
[[nodiscard]] constexpr uint64_t range_to_length(range units, uint64_t file_size) {
  const uint64_t start = get_data_pos_from_index(units.index);
  const uint64_t length = get_data_pos_from_index(units.num);
  return file_size == 0 ? length : exact_range::between(start, std::min(start + length, file_size)).num;
}

// The units that a byte span touches.
[[nodiscard]] constexpr range pos_length_to_range(uint64_t pos, uint64_t length, uint64_t file_size) {
  if (pos >= file_size) return {};
  const auto index = static_cast<uint32_t>(pos / DATA_UNIT_SIZE);
  return {index, compute_unit_num(pos + std::min(length, file_size - pos)) - index};
}

// The units that lie wholly inside a byte span. The file's short last unit counts as whole.
[[nodiscard]] constexpr range pos_length_to_range2(uint64_t pos, uint64_t length, uint64_t file_size) {
  if (pos >= file_size) return {};
  const uint32_t index = compute_unit_num(pos);
  const uint32_t end = length >= file_size - pos ? compute_unit_num(file_size)
                                                 : static_cast<uint32_t>((pos + length) / DATA_UNIT_SIZE);
  return {index, std::max(end, index) - index};
}

// The units of the whole blocks inside a byte span. The file's short last block counts as whole.
[[nodiscard]] constexpr range pos_length_to_valid_range(uint64_t pos, uint64_t length, uint64_t file_size,
                                                        uint32_t block_size) {
  if (block_size == 0 || block_size % DATA_UNIT_SIZE != 0 || pos >= file_size) return {};
  const uint64_t boundary = (pos + block_size - 1) / block_size * block_size;
  if (pos + length <= boundary) return {};
  const uint64_t rest = pos + length - boundary;
  return {compute_unit_num(boundary),
          compute_unit_num(pos + length >= file_size ? rest : rest - rest % block_size)};
}

}  // namespace dravex
