// Each block's hash and which blocks have passed their check.
#include "core/data_manager/block_hashes.h"

#include "platform/codecs/gcid.h"

namespace dravex {

// Maps blocks to units and keeps each block's hash and pass bit. The size of the `passed` bitmap
// serves as the block count, so it has to be set before blocks are marked, verified or counted as
// complete.
uint32_t compute_block_size(uint64_t file_size) {
  // An unknown size counts as the smallest.
  return ka_calc_gcid_part_size(std::max<uint64_t>(file_size, 1));
}

range to_range(block_layout layout, uint32_t block) {
  const exact_range bytes = layout.bytes_of_block(block);
  return pos_length_to_range(bytes.index, bytes.num, layout.file_size);
}

range blocks_touched_by(block_layout layout, range units) {
  const range inside = relevant_range(units, {0, compute_unit_num(layout.file_size)});
  if (inside.empty()) return {};
  const uint32_t units_per_block = compute_unit_num(layout.block_size);
  // With 16 units a block, units 10 to 31 end at 32 and give blocks 0 and 1; without the - 1,
  // block 2 would count too.
  return range::between(inside.index / units_per_block, (inside.end() - 1) / units_per_block + 1);
}

void prepare_for_bcid_info(block_hashes& hashes, uint32_t block_count) {
  hashes = {.passed = bitmap{block_count}};
}

void set_block_passed(block_hashes& hashes, uint32_t block, bool passed) {
  ignore_result(hashes.passed.emule_set(block, passed));
}

bool block_needs_check(const block_hashes& hashes, uint32_t block) {
  if (!hashes.passed.emule_at(block)) return true;
  return !hashes.table_from_hub && (hashes.table.empty() || !ka_is_cid_valid(hashes.table[block]));
}

bool verify_block_cid(block_hashes& hashes, uint32_t block, const content_id& digest) {
  if (block >= hashes.passed.bit_count()) return false;
  if (!hashes.table_from_hub) {
    hashes.table.resize(hashes.passed.bit_count());
    // The digest is then compared with itself, so without a hub table a block in range always
    // passes.
    hashes.table[block] = digest;
  }
  return hashes.table[block] == digest;
}

bool all_blocks_passed(const block_hashes& hashes) {
  for (uint32_t block = 0; block < hashes.passed.bit_count(); ++block) {
    if (block_needs_check(hashes, block)) return false;
  }
  return hashes.passed.bit_count() > 0;
}

}  // namespace dravex
