// Checks of a file's blocks against their hashes, from memory or from the disk.
#include "core/data_manager/block_checks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/data_manager/file_name.h"

namespace dravex {
namespace {

// Hashes blocks and settles whether they passed. A block wholly in memory is hashed at once;
// otherwise `start_check_blocks` picks a written block and reads it part by part, each read's
// callback asking for the next until the digest is complete. Both ways meet in `conclude_check`.
// `running_check` allows one disk check at a time; code here that voids its block marks it
// withdrawn, and the callback then drops it and looks for work again.
constexpr uint32_t MAX_EXEMPT_BLOCKS = 3;

constexpr auto MEDIA_POSTFIXS =
    std::to_array<std::string_view>({"asf", "avi", "mp3", "mpeg", "mpga", "rm", "rmvb", "wma", "wmp", "wmv",
                                     "flv", "mov", "mpg", "mkv", "vymv"});

// A block that failed is forgotten, so that it is fetched again.
void file_info_notify_check(file_info& info, uint32_t block, bool passed) {
  if (!info.bcid_enabled) return;
  const range units = to_range(info.layout, block);
  if (passed) {
    info.checked.add(units);
  } else {
    file_info_delete_range(info, units);
  }
  info.callbacks.block_check(units, passed);
}

void conclude_check(file_info& info, uint32_t block, const content_id& digest) {
  // The hash comparison must come first: without a hub table it also stores the digest, which an
  // exempt block would otherwise never get.
  const bool passed = verify_block_cid(info.hashes, block, digest) ||
                      range_list_is_include(info.no_check, to_range(info.layout, block));
  // With checking off a mismatch changes nothing, so the block must not come up again.
  set_block_passed(info.hashes, block, passed || !info.bcid_enabled);
  file_info_notify_check(info, block, passed);
}

void check_block(file_info& info, uint32_t block) {
  if (!info.is_calc_bcid) {
    file_info_notify_check(info, block, true);
    return;
  }
  const data_buffer bytes = data_buffer::unpooled(info.layout.bytes_of_block(block).num);
  data_receiver_read(info.receiver, to_range(info.layout, block).index, bytes.bytes());
  conclude_check(info, block, sha1_of(bytes.bytes()));
}

// Scans from block 0 each time, so a block whose check was withdrawn is found again if it is still
// wholly written.
std::optional<uint32_t> next_block_to_check(const file_info& info) {
  for (uint32_t block = 0; block < info.layout.block_count(); ++block) {
    if (block_needs_check(info.hashes, block) &&
        range_list_is_include(info.written, to_range(info.layout, block))) {
      return block;
    }
  }
  return std::nullopt;
}

void read_next_part(file_info& info);

void notify_read_data_result(file_info& info, std::span<const uint8_t> part, result code) {
  block_check& check = *info.running_check;
  if (check.withdrawn || code == FM_ERR_READ_WITHDRAWN || info.phase != file_phase::active) {
    info.running_check.reset();
  } else if (code != SUCCESS) {
    info.running_check.reset();
    file_info_fail(info, code);
  } else {
    sha1_update(check.digest, part);
    check.hashed += part.size();
    if (check.hashed < info.layout.bytes_of_block(check.block).num) {
      read_next_part(info);
      return;
    }
    // Copied out because `check` refers into the optional that the reset empties. The reset comes
    // before the conclusion, so the finished check is no longer in place when callbacks run.
    const uint32_t block = check.block;
    const content_id digest = sha1_finish(check.digest);
    info.running_check.reset();
    conclude_check(info, block, digest);
  }
  start_check_blocks(info);
}

void read_next_part(file_info& info) {
  const block_check& check = *info.running_check;
  const exact_range block = info.layout.bytes_of_block(check.block);
  // With a buffer of 64 KiB, a block of 150 KiB would be read as 64, 64 and 22 KiB. Offsets are
  // passed in units, so each part but the last must be whole units long.
  const auto part = check.buffer.bytes().first(std::min(check.buffer.size(), block.num - check.hashed));
  // The read fills the buffer held by `running_check`, so that check and `info` must both outlive
  // it.
  const result code =
      fm_file_asyn_read_buffer(*info.data_file, compute_unit_num(block.index + check.hashed), part,
                               [&info, part](result read) { notify_read_data_result(info, part, read); });
  if (code != SUCCESS) {
    info.running_check.reset();
    file_info_fail(info, code);
  }
}

void withdraw_all_checks(file_info& info) {
  info.hashes.passed.resize(info.layout.block_count());
  // Marked but not reset: a pending read still uses the check's buffer, and its callback clears
  // the check.
  if (info.running_check) info.running_check->withdrawn = true;
}

// The file's own hashes proved nothing, so what they passed must pass the hub's table before it may finish.
void withdraw_hub_checked(file_info& info) {
  withdraw_all_checks(info);
  info.checked.clear();
}

}  // namespace

void check_buffered_blocks(file_info& info, range units) {
  // Touched blocks, not just covered ones: arriving units may complete a block whose rest came
  // earlier.
  const range blocks = blocks_touched_by(info.layout, units);
  for (uint32_t block = blocks.index; block < blocks.end(); ++block) {
    if (range_list_is_include(info.receiver.buffered, to_range(info.layout, block))) check_block(info, block);
  }
}

void start_check_blocks(file_info& info) {
  if (!file_info_is_open(info) || info.running_check) return;

  if (const auto block = info.is_calc_bcid ? next_block_to_check(info) : std::nullopt) {
    info.running_check = block_check{.block = *block, .buffer = data_buffer::unpooled(MAX_READ_LENGTH)};
    read_next_part(info);
  } else if (file_info_ia_all_received(info)) {
    info.callbacks.file_result(SUCCESS);
  }
}

void forget_block_checks(file_info& info, range units) {
  info.checked.remove(units);
  const range blocks = blocks_touched_by(info.layout, units);
  for (uint32_t block = blocks.index; block < blocks.end(); ++block) {
    // A hash covers its whole block, so losing one unit voids the block's bit, while `checked`
    // loses just the units.
    set_block_passed(info.hashes, block, false);
  }
  if (info.running_check && blocks.contains({info.running_check->block, 1})) {
    info.running_check->withdrawn = true;
  }
}

result file_info_set_hub_return_info(file_info& info, uint64_t size, std::span<const content_id> table,
                                     uint32_t block_size) {
  // Blocks are checked and marked in whole units, so a block of any other size would vouch for bytes that
  // its hash never covered.
  const block_layout layout{size, block_size};
  // A block size of 0 needs its own test, since 0 % DATA_UNIT_SIZE is 0 too. A refusal leaves the
  // file's layout and hashes unchanged.
  if (size == 0 || size != info.layout.file_size || block_size == 0 || block_size % DATA_UNIT_SIZE != 0 ||
      table.size() != layout.block_count()) {
    return DM_ERR_BAD_FILE_SIZE;
  }
  if (layout != info.layout) {
    // Whatever passed, passed as blocks of another size: none of it is checked against this table.
    info.layout = layout;
    prepare_for_bcid_info(info.hashes, layout.block_count());
    info.hashes.restored = false;
    withdraw_hub_checked(info);
  } else if (!info.hashes.table_from_hub && !info.hashes.restored) {
    // Not done when the earlier table was also the hub's or the bits were restored: those passes
    // stand.
    withdraw_hub_checked(info);
  }
  // Stored last, because `prepare_for_bcid_info` empties the table and clears the flag. No check
  // is started here.
  info.hashes.table.assign(table.begin(), table.end());
  info.hashes.table_from_hub = true;
  return SUCCESS;
}

// Leaves `checked` as it is and starts no check itself.
void file_info_invalid_bcid(file_info& info) {
  prepare_for_bcid_info(info.hashes, info.layout.block_count());
  withdraw_all_checks(info);
}

void file_info_reset_bcid_info(file_info& info) {
  if (std::exchange(info.bcid_was_reset, true)) return;
  withdraw_all_checks(info);
  start_check_blocks(info);
}

void file_info_add_check_done_range(file_info& info, range units) {
  info.checked.add(units);
  const range blocks = blocks_touched_by(info.layout, units);
  for (uint32_t block = blocks.index; block < blocks.end(); ++block) {
    // Partial ranges add up over calls: for a block of units 16 to 31, adding 16 to 23 sets no
    // bit, but adding 24 to 31 later does.
    if (range_list_is_include(info.checked, to_range(info.layout, block))) {
      set_block_passed(info.hashes, block, true);
    }
  }
}

bool file_info_add_no_need_check_range(file_info& info, range units) {
  if (!file_is_media_file(info.name)) return false;
  info.no_check.add(units);
  // The limit applies to all exempt units of the file together: with 16 units a block, 48.
  return range_list_get_total_num(info.no_check) <=
         MAX_EXEMPT_BLOCKS * compute_unit_num(info.layout.block_size);
}

bool file_is_media_file(std::string_view name) {
  return is_listed_suffix(get_file_suffix(name), MEDIA_POSTFIXS);
}

}  // namespace dravex
