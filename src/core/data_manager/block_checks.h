// Checks a file's blocks against their hashes: from memory when a block arrives whole, else from the disk,
// one at a time. Nothing is hashed unless the file's `is_calc_bcid` is on. Core thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/data_manager/file_info.h"

namespace dravex {

// Checks those of the blocks around the units that are wholly in memory.
void check_buffered_blocks(file_info& info, range units);

// Starts the next check from the disk. When none is left and the file is complete, reports its result.
void start_check_blocks(file_info& info);

// The checks of the blocks around the units no longer hold.
void forget_block_checks(file_info& info, range units);

// Takes the hub's table for a file of that size. DM_ERR_BAD_FILE_SIZE unless both fit the file.
result file_info_set_hub_return_info(file_info& info, uint64_t size, std::span<const content_id> table,
                                     uint32_t block_size);

// Drops the table: written blocks are hashed anew.
void file_info_invalid_bcid(file_info& info);

// Checks every written block again. Only the first call has an effect.
void file_info_reset_bcid_info(file_info& info);

// For units that the owner has verified by hashes of its own.
void file_info_add_check_done_range(file_info& info, range units);

// Lets a media file keep damaged units. False for any other file, and beyond three blocks.
[[nodiscard]] bool file_info_add_no_need_check_range(file_info& info, range units);

[[nodiscard]] bool file_is_media_file(std::string_view name);

}  // namespace dravex
