// Where a file's blocks lie in block-index mode.
#include "core/file_manager/block_index.h"

#include <algorithm>

#include "platform/assert.h"

namespace dravex {

std::vector<block_part> fm_generate_block_list(block_layout layout, exact_range bytes) {
  std::vector<block_part> parts;
  const uint64_t end = std::min(bytes.end(), layout.file_size);
  for (uint64_t position = bytes.index; position < end; position += parts.back().length) {
    const auto offset = static_cast<uint32_t>(position % layout.block_size);
    const uint64_t length = std::min<uint64_t>(layout.block_size - offset, end - position);
    parts.push_back({.block = static_cast<uint32_t>(position / layout.block_size),
                     .offset = offset,
                     .length = static_cast<uint32_t>(length)});
  }
  return parts;
}

uint32_t take_block_slot(disk_block_index& index, uint32_t block) {
  if (const auto slot = fm_get_cfg_disk_block_index(index, block)) return *slot;
  // Each used slot holds a block of its own, so a block of the file that has none finds a free slot.
  DRAVEX_ASSERT(block < index.entries.size() && index.used_slots < index.entries.size());
  index.entries[index.used_slots] = {.block = block, .in_use = 1};
  return index.used_slots++;
}

void keep_block_slots(disk_block_index& index, uint32_t count) {
  while (index.used_slots > count) index.entries[--index.used_slots] = {};
}

void take_in_place_slots(disk_block_index& index, block_layout layout, uint64_t in_place_end) {
  const uint64_t reached =
      (std::min(in_place_end, layout.file_size) + layout.block_size - 1) / layout.block_size;
  const auto count = static_cast<uint32_t>(std::min<uint64_t>(reached, index.entries.size()));
  for (uint32_t slot = 0; slot < index.used_slots; ++slot) DRAVEX_ASSERT(index.entries[slot].block == slot);
  for (uint32_t block = index.used_slots; block < count; ++block)
    index.entries[block] = {.block = block, .in_use = 1};
  index.used_slots = std::max(index.used_slots, count);
}

std::optional<uint32_t> fm_get_cfg_disk_block_index(const disk_block_index& index, uint32_t block) {
  DRAVEX_ASSERT(index.used_slots <= index.entries.size());
  for (uint32_t slot = 0; slot < index.used_slots; ++slot) {
    if (index.entries[slot].block == block && index.entries[slot].in_use != 0) return slot;
  }
  return std::nullopt;
}

result fm_check_cfg_block_index_array(const disk_block_index& index, block_layout layout,
                                      const range_list& written, uint64_t size_on_disk) {
  const uint32_t count = layout.block_count();
  if (count == 0 || index.entries.size() != count || index.used_slots > count) return FM_ERR_BAD_BLOCK_INDEX;

  // The last slot may be partly written.
  const uint64_t expected = std::min(layout.file_size, layout.start_of_slot(index.used_slots));
  if (size_on_disk + layout.block_size <= expected) return FM_ERR_BAD_BLOCK_INDEX;

  // With each used slot holding a block of its own, a block without a slot always finds a free one.
  std::vector<std::optional<uint32_t>> slot_of_block(count);
  for (uint32_t slot = 0; slot < index.used_slots; ++slot) {
    const auto [block, in_use] = index.entries[slot];
    if (in_use == 0 || block >= count || slot_of_block[block]) return FM_ERR_BAD_BLOCK_INDEX;
    slot_of_block[block] = slot;
  }

  for (const range units : written) {
    const exact_range bytes{get_data_pos_from_index(units.index), get_data_pos_from_index(units.num)};
    for (const block_part& part : fm_generate_block_list(layout, bytes)) {
      const auto slot = slot_of_block[part.block];
      if (!slot || layout.start_of_slot(*slot) + part.offset + part.length > size_on_disk) {
        return FM_ERR_BAD_BLOCK_INDEX;
      }
    }
  }
  return SUCCESS;
}

}  // namespace dravex
