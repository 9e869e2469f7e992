// The data file of a download while it is being written: created, grown, written, read back, checkpointed
// and closed on the file workers. Core thread only.
//
// No callback runs inside the call that was given it. A callback may call the file manager again, but only
// the close callback may destroy the record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_manager/data_buffer.h"
#include "core/file_manager/block_index.h"
#include "platform/containers/range_list.h"
#include "platform/result.h"

namespace dravex {

enum class write_mode : uint32_t {
  direct = 0,       // the data file is an image of the final file
  block_index = 1,  // blocks are appended as they come, and put in order by fm_finish
};

struct tmp_file;

struct tmp_file_deleter {
  void operator()(tmp_file* file) const;
};

// The owner keeps the record until its close callback has begun. Before that it may be destroyed only in the
// loop's stop hook, which closes the descriptor and calls nothing back.
using tmp_file_ptr = std::unique_ptr<tmp_file, tmp_file_deleter>;

using file_callback = std::function<void(result)>;
using write_callback = std::function<void(const range_list& units, result)>;
using checkpoint_callback = std::function<void(result, bool data_synced)>;

struct tmp_file_options {
  std::string path;  // the directory, ending with '/'
  std::string name;
  uint64_t file_size = 0;  // 0 while unknown
  uint32_t block_size = 0;
  write_mode mode = write_mode::direct;
  std::optional<disk_block_index> index;  // of a resumed file; passed by fm_check_cfg_block_index_array
};

// Opens the file, or creates it, and in direct mode pre-sizes its first section. INVALID_ARGUMENT without a
// name, a path or a callback. The callback gets FM_ERR_CLOSING when a close came first. A record whose open
// failed still has to be closed.
result fm_create_file_struct(tmp_file_options options, file_callback on_created, tmp_file_ptr& file);

// Opens an existing file to serve it to peers. Here the directory has no final '/'.
result up_create_file_struct(std::string_view name, std::string_view path, uint64_t file_size,
                             file_callback on_created, tmp_file_ptr& file);

// False until the open has succeeded, and while a size change is under way.
[[nodiscard]] bool fm_file_is_created(const tmp_file& file);

// Gives a file opened without its sizes those that have become known. Block-index mode makes its index now,
// and from then on writes through it alone; what was written in place before keeps its place. An index once
// made stays: a size that contradicts it goes through fm_change_file_size. Direct mode needs no block size.
void fm_init_file_info(tmp_file& file, uint64_t file_size, uint32_t block_size = 0);

// The size on disk, or the size that the file is being grown to. 0 until the file is open and its size is
// known, and always in block-index mode, where any unit may be written at any time.
[[nodiscard]] uint64_t fm_get_tmp_filesize(const tmp_file& file);

// Direct mode: grows the file to the end of the 16 MiB section that `wanted_size` reaches into, at most to
// the file size. May be called at any time; the callback runs only when the growth fails.
void fm_enlarge_file_size(tmp_file& file, uint64_t wanted_size, file_callback on_failure);

// Withdraws every read and write, and starts a new block index. Once the checkpoints asked for so far have
// ended, re-sizes the file, which is emptied when it shrinks. So a checkpoint asked for just before this call
// is on disk before any data of the new size. If that checkpoint fails, so does the change. An equal size
// does nothing and calls nothing back; a close ends the change with FM_ERR_CLOSING.
void fm_change_file_size(tmp_file& file, block_layout layout, file_callback on_changed);

// Takes every piece, unless the file is closing (FM_ERR_REFUSED). Requests are written in order, and wait
// for the open. The callback comes once, when the buffers have been released: SUCCESS, the third failure of
// a write, or FM_ERR_WRITE_WITHDRAWN after a close or a size change.
result fm_file_write_buffer_list(tmp_file& file, buffer_list& pieces, write_callback on_written);

// Fills the buffer, which must stay valid until the callback, from the start of a unit. FM_ERR_REFUSED when
// the file is closing or a block was never written. The callback gets SUCCESS, the third failure of a read,
// or FM_ERR_READ_WITHDRAWN.
result fm_file_asyn_read_buffer(tmp_file& file, uint32_t first_unit, std::span<uint8_t> buffer,
                                file_callback on_read);

// Blocks the thread. FM_ERR_SHORT_READ when the file ends first.
result fm_file_syn_read_buffer(const tmp_file& file, uint32_t first_unit, std::span<uint8_t> buffer);

// The index to store with the units written so far; nothing in direct mode.
[[nodiscard]] std::optional<disk_block_index> fm_get_block_index_array(const tmp_file& file);

// What a checkpoint's content vouches for, which decides what must reach the disk.
enum class record_claim {
  units,         // written units of the data file: they are synced first, and then the record
  none_anymore,  // no unit, where an older record claimed some: the record itself is synced
  none,          // no unit, as before: a power cut that loses the record loses nothing, so nothing is synced
};

// Syncs as `claim` says, and replaces the small file at `path` through `side_path`. One checkpoint runs at a
// time; of those that wait only the newest is carried out, and its outcome goes to all their callbacks. After
// one failed sync of the data every later checkpoint fails, and so does the close. It waits for an open under
// way. FM_ERR_REFUSED when the file is closing.
result fm_checkpoint(tmp_file& file, std::string path, std::string side_path, std::vector<uint8_t> content,
                     checkpoint_callback on_saved, record_claim claim = record_claim::units);

// Withdraws every read and write, waits for what is in flight and for the checkpoints, syncs and closes.
// All other callbacks come before this one. FM_ERR_REFUSED when the file is closing already.
result fm_close(tmp_file& file, file_callback on_closed);

// fm_close for a file whose every unit is written. After SUCCESS the file is on disk in order and exactly
// `file_size` long, ready for fm_file_change_name. Blocks are put in order in a copy, so whenever this fails
// or is killed, the data file still matches its last checkpoint.
result fm_finish(tmp_file& file, uint64_t file_size, file_callback on_closed);

// Renames within the directory, never over an existing file; blocks the thread. This is the only right way
// to move a finished file, since it may be the ordered copy that gets the name. Call it in or after the
// callback of fm_finish, and delete the configuration file afterwards.
result fm_file_change_name(tmp_file& file, std::string_view new_name);

// Deletes a data file that is not open, and the ordered copy that a kill may have left beside it.
result fm_delete_data_file(const std::string& full_path);

}  // namespace dravex
