// The hash of each block of a file (its bcid), and which blocks have passed their check. A plain record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/file_manager/block_index.h"
#include "platform/codecs/content_id.h"
#include "platform/containers/bitmap.h"
#include "platform/containers/range.h"

namespace dravex {

struct block_hashes {
  // The hub's hashes, or the file's own as they are computed; all zero until then. Empty before either.
  std::vector<content_id> table;
  bool table_from_hub = false;
  bitmap passed;          // lowest bit first, as the configuration file stores it
  bool restored = false;  // `passed` is from an earlier run, so the hub's table does not void it
};

[[nodiscard]] uint32_t compute_block_size(uint64_t file_size);

// The units of a block, cut at the file's end.
[[nodiscard]] range to_range(block_layout layout, uint32_t block);

// The numbers of the blocks that the units touch.
[[nodiscard]] range blocks_touched_by(block_layout layout, range units);

// Forgets the table and every check.
void prepare_for_bcid_info(block_hashes& hashes, uint32_t block_count);

void set_block_passed(block_hashes& hashes, uint32_t block, bool passed);

// Also true for a block that passed in an earlier run when there is no hub table: the gcid needs its hash.
[[nodiscard]] bool block_needs_check(const block_hashes& hashes, uint32_t block);

// Compares the digest with the hub's entry, or stores it when there is no hub table.
[[nodiscard]] bool verify_block_cid(block_hashes& hashes, uint32_t block, const content_id& digest);

// False for a file without blocks.
[[nodiscard]] bool all_blocks_passed(const block_hashes& hashes);

}  // namespace dravex
