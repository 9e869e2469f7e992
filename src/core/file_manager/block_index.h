// Where the blocks of a file lie in block-index mode: each takes the next slot of the data file when it is
// first written. Plain values and arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/containers/range_list.h"
#include "platform/result.h"

namespace dravex {

struct disk_block_entry {
  uint32_t block = 0;
  uint32_t in_use = 0;
  bool operator==(const disk_block_entry&) const = default;
};

struct disk_block_index {
  uint32_t used_slots = 0;
  std::array<uint32_t, 2> reserved{0xFFFFFFFF, 0xFFFFFFFF};  // carried through unchanged
  std::vector<disk_block_entry> entries;                     // by slot; as many as the file has blocks
  bool operator==(const disk_block_index&) const = default;
};

// How a file divides into blocks.
struct block_layout {
  uint64_t file_size = 0;
  uint32_t block_size = 0;

  [[nodiscard]] constexpr uint32_t block_count() const {
    return block_size == 0 ? 0 : static_cast<uint32_t>((file_size + block_size - 1) / block_size);
  }
  // The last block may be short.
  [[nodiscard]] constexpr exact_range bytes_of_block(uint32_t block) const {
    const uint64_t start = uint64_t{block} * block_size;
    return exact_range::between(start, std::min(start + block_size, file_size));
  }
  [[nodiscard]] constexpr uint64_t start_of_slot(uint32_t slot) const { return uint64_t{slot} * block_size; }
  constexpr bool operator==(const block_layout&) const = default;
};

struct block_part {
  uint32_t block = 0;
  uint32_t offset = 0;  // within the block
  uint32_t length = 0;
};

// Cuts a span of the file's bytes at the block boundaries. What lies beyond the file is dropped.
[[nodiscard]] std::vector<block_part> fm_generate_block_list(block_layout layout, exact_range bytes);

// Hands the next slot to a block that has none.
uint32_t take_block_slot(disk_block_index& index, uint32_t block);

// Takes back every slot from `count` on.
void keep_block_slots(disk_block_index& index, uint32_t count);

// For data written in place before the index existed: every block that the first `in_place_end` bytes reach
// takes the slot at its own place. Only an index whose slots all lie so can take them.
void take_in_place_slots(disk_block_index& index, block_layout layout, uint64_t in_place_end);

[[nodiscard]] std::optional<uint32_t> fm_get_cfg_disk_block_index(const disk_block_index& index,
                                                                  uint32_t block);

// Whether a stored index can be trusted: it fits the layout, no block has two slots, and every written unit
// has a slot that lies inside the data file. FM_ERR_BAD_BLOCK_INDEX otherwise.
result fm_check_cfg_block_index_array(const disk_block_index& index, block_layout layout,
                                      const range_list& written, uint64_t size_on_disk);

}  // namespace dravex
