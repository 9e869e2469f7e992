// The life of a data file: open, growth, size changes, checkpoints and close.
#include "core/file_manager/file_manager.h"

#include <algorithm>
#include <utility>

#include "core/file_manager/tmp_file.h"
#include "platform/assert.h"
#include "platform/bytes.h"
#include "platform/os/directory.h"

namespace dravex {
namespace {

constexpr uint64_t GROWTH_SECTION_SIZE = 16_MiB;
constexpr size_t MAX_UPLOAD_PATH_LENGTH = 512;

bool is_idle(const tmp_file& file) {
  return file.operations_in_flight == 0;
}

// Nothing in flight reads, writes or syncs the data file.
bool data_is_idle(const tmp_file& file) {
  return file.operations_in_flight == (file.replacing_alone ? 1 : 0);
}

std::optional<disk_block_index> new_block_index(block_layout layout) {
  if (layout.block_count() == 0) return std::nullopt;
  return disk_block_index{.entries = std::vector<disk_block_entry>(layout.block_count())};
}

bool has_blocks(const tmp_file& file) {
  return file.mode == write_mode::block_index;
}

// A write in place may be in flight: it extends the in-place slots when it succeeds.
void make_block_index(tmp_file& file) {
  file.index = new_block_index(file.layout);
  if (!file.index) return;
  take_in_place_slots(*file.index, file.layout, file.in_place_end);
  file.written_slots = file.index->used_slots;
}

void notify_all(const std::vector<file_callback>& callbacks, result code) {
  for (const file_callback& callback : callbacks) callback(code);
}

void post_open(tmp_file& file, std::vector<file_callback> callbacks) {
  fs_open_param open{
      .path = file.full_path(), .create = true, .wanted_size = has_blocks(file) ? 0 : file.layout.file_size};
  auto on_opened = [&file, callbacks = std::move(callbacks)](fs_open_param& answered, result code) {
    file.open_message = NO_MESSAGE;
    file.descriptor = file_handle{answered.opened};
    file.open_error = code == SUCCESS ? ka_filesize(answered.opened, file.size_on_disk) : code;
    file.created = file.open_error == SUCCESS && !file.resizing;
    notify_all(callbacks, file.closing ? FM_ERR_CLOSING : file.open_error);
  };
  file.open_error = SUCCESS;
  file.open_message = post_file_operation(file, NO_DESCRIPTOR, std::move(open), std::move(on_opened));
}

// The operation owns the descriptor from here on.
void post_close(tmp_file& file) {
  post_file_operation(file, file.descriptor.release(), fs_close_param{}, [&file](auto&, result code) {
    if (file.sync_error == SUCCESS) file.sync_error = code;
  });
}

// Where the system cannot allocate, a growth writes the file's new last byte, which a write of data there
// must not meet. So the two take turns, and a growth that is due goes first.
void start_growth(tmp_file& file) {
  if (file.growing || file.writes.in_flight || file.growth_target <= file.size_on_disk) return;
  file.growing = true;
  const fs_grow_param grow{.wanted_size = file.growth_target};
  post_file_operation(file, file.descriptor.get(), grow, [&file](fs_grow_param& answered, result code) {
    file.growing = false;
    if (code == SUCCESS) {
      file.size_on_disk = answered.wanted_size;
    } else if (file.growth_target != 0) {  // else a size change has made the growth pointless
      file.growth_target = 0;
      std::exchange(file.on_growth_failure, {})(code);
    }
  });
}

void end_checkpoint(tmp_file& file, const std::vector<checkpoint_callback>& callbacks, result code,
                    bool data_synced) {
  file.last_checkpoint = code;
  for (const checkpoint_callback& callback : callbacks) callback(code, data_synced);
}

// Why no checkpoint can be written, now or later.
result checkpoint_obstacle(const tmp_file& file) {
  if (file.sync_error != SUCCESS) return file.sync_error;
  if (file.descriptor || !is_idle(file)) return SUCCESS;
  if (file.closing) return FM_ERR_CLOSING;
  return file.resizing ? SUCCESS : file.open_error;
}

// The small file alone, for content that claims no byte of the data.
void post_replacement(tmp_file& file, checkpoint_request request) {
  fs_job_param replace{.run = [saved = std::move(request.parameter), claim = request.claim] {
    return claim == record_claim::none ? ka_replace_file_unsynced(saved.path, saved.side_path, saved.content)
                                       : ka_replace_file(saved.path, saved.side_path, saved.content);
  }};
  file.replacing_alone = true;
  post_file_operation(file, NO_DESCRIPTOR, std::move(replace),
                      [&file, callbacks = std::move(request.callbacks)](fs_job_param&, result code) {
                        file.checkpointing = file.replacing_alone = false;
                        end_checkpoint(file, callbacks, code, true);
                      });
}

void start_checkpoint(tmp_file& file) {
  if (file.checkpointing || !file.waiting_checkpoint) return;
  const result obstacle = checkpoint_obstacle(file);
  if (obstacle == SUCCESS && !file.descriptor) return;

  checkpoint_request request = *std::exchange(file.waiting_checkpoint, std::nullopt);
  if (obstacle != SUCCESS) {
    end_checkpoint(file, request.callbacks, obstacle, false);
    return;
  }
  file.checkpointing = true;
  if (request.claim != record_claim::units) return post_replacement(file, std::move(request));
  auto on_saved = [&file, callbacks = std::move(request.callbacks)](fs_checkpoint_param& saved, result code) {
    file.checkpointing = false;
    if (!saved.data_synced) file.sync_error = code;
    end_checkpoint(file, callbacks, code, saved.data_synced);
  };
  post_file_operation(file, file.descriptor.get(), std::move(request.parameter), std::move(on_saved));
}

// Closes, empties if need be, and opens again, since the open is what checks the free space.
void continue_size_change(tmp_file& file) {
  if (file.descriptor) {
    post_close(file);
    return;
  }
  size_change change = *std::exchange(file.resizing, std::nullopt);
  // Without its checkpoint, the old configuration file would go on describing data that we overwrite.
  file.open_error = file.last_checkpoint;
  if (file.open_error == SUCCESS && change.empties_file) {
    file.open_error = fm_delete_data_file(file.full_path());
  }
  if (file.open_error == SUCCESS) {
    post_open(file, std::move(change.callbacks));
  } else {
    schedule_advance(file);
    notify_all(change.callbacks, file.open_error);
  }
}

void continue_close(tmp_file& file) {
  if (file.resizing) notify_all(std::exchange(file.resizing, std::nullopt)->callbacks, FM_ERR_CLOSING);

  close_request& close = *file.closing;
  if (const auto size = std::exchange(close.size_to_finish, std::nullopt)) start_finishing(file, *size);
  if (!data_is_idle(file)) return;
  // The data is synced and closed while a record that claims none of it is written.
  if (file.descriptor) {
    post_close(file);
    return;
  }
  if (!is_idle(file)) return;
  file.closed = true;
  file.next_advance.cancel();
  // The callback may destroy the record.
  std::exchange(close.on_closed, {})(close.outcome == SUCCESS ? file.sync_error : close.outcome);
}

result request_close(tmp_file& file, close_request close) {
  if (file.closing) return FM_ERR_REFUSED;
  file.closing = std::move(close);
  withdraw_transfers(file, FM_ERR_WRITE_WITHDRAWN, FM_ERR_READ_WITHDRAWN);
  if (file.open_message != NO_MESSAGE) cancel_message_by_msgid(file.open_message);
  schedule_advance(file);
  return SUCCESS;
}

}  // namespace

void tmp_file_deleter::operator()(tmp_file* file) const {
  std::default_delete<tmp_file>{}(file);
}

void advance_file(tmp_file& file) {
  if (file.open_error != SUCCESS && !file.resizing)
    withdraw_transfers(file, file.open_error, file.open_error);
  report_ended_transfers(file);
  start_checkpoint(file);

  if (file.closing) {
    // A callback above may just have asked for the close, and left requests to report.
    const bool drained = file.writes.requests.empty() && file.reads.requests.empty();
    if (data_is_idle(file) && drained && !file.waiting_checkpoint) continue_close(file);
  } else if (file.resizing) {
    if (is_idle(file)) continue_size_change(file);
  } else if (file.created) {
    start_growth(file);
    start_transfers(file);
  }
}

void schedule_advance(tmp_file& file) {
  if (file.closed || file.next_advance.is_running()) return;
  file.next_advance.start_once(IMMEDIATELY, [&file] { advance_file(file); });
}

result fm_create_file_struct(tmp_file_options options, file_callback on_created, tmp_file_ptr& file) {
  if (options.name.empty() || options.path.empty() || !on_created) return INVALID_ARGUMENT;
  file.reset(new tmp_file);
  file->path = std::move(options.path);
  file->name = std::move(options.name);
  file->layout = {.file_size = options.file_size, .block_size = options.block_size};
  file->mode = options.mode;
  if (has_blocks(*file)) {
    // A stored index has passed fm_check_cfg_block_index_array for this layout: its writes stay inside it.
    DRAVEX_ASSERT(!options.index || (file->layout.block_count() != 0 &&
                                     options.index->entries.size() == file->layout.block_count() &&
                                     options.index->used_slots <= options.index->entries.size()));
    file->index = options.index ? std::move(options.index) : new_block_index(file->layout);
    file->written_slots = file->index ? file->index->used_slots : 0;
  }
  post_open(*file, {std::move(on_created)});
  return SUCCESS;
}

result up_create_file_struct(std::string_view name, std::string_view path, uint64_t file_size,
                             file_callback on_created, tmp_file_ptr& file) {
  if (name.empty() || path.empty()) return DM_ERR_MISSING_ARGUMENT;
  tmp_file_options options{
      .path = std::string{path} + '/', .name = std::string{name}, .file_size = file_size};
  const std::string full_path = options.path + options.name;
  if (full_path.size() > MAX_UPLOAD_PATH_LENGTH) return DM_ERR_TEXT_TOO_LONG;
  if (!ka_file_exist(full_path)) return DM_ERR_NO_SUCH_FILE;
  return fm_create_file_struct(std::move(options), std::move(on_created), file);
}

bool fm_file_is_created(const tmp_file& file) {
  return file.created;
}

void fm_init_file_info(tmp_file& file, uint64_t file_size, uint32_t block_size) {
  const block_layout layout{file_size, block_size};
  if (!has_blocks(file)) {
    file.layout.file_size = file_size;
  } else if (!file.index && layout.block_count() != 0) {
    file.layout = layout;
    make_block_index(file);
  }
}

uint64_t fm_get_tmp_filesize(const tmp_file& file) {
  if (!file.created || has_blocks(file) || file.layout.file_size == 0) return 0;
  return std::max(file.size_on_disk, file.growth_target);
}

void fm_enlarge_file_size(tmp_file& file, uint64_t wanted_size, file_callback on_failure) {
  const uint64_t sections = (wanted_size + GROWTH_SECTION_SIZE - 1) / GROWTH_SECTION_SIZE;
  const uint64_t target = std::min(sections * GROWTH_SECTION_SIZE, file.layout.file_size);
  if (has_blocks(file) || file.closing || target <= file.growth_target) return;
  file.growth_target = target;
  file.on_growth_failure = std::move(on_failure);
  schedule_advance(file);
}

void fm_change_file_size(tmp_file& file, block_layout layout, file_callback on_changed) {
  if (layout.file_size == file.layout.file_size || file.closed) return;
  if (!file.resizing) file.resizing = size_change{};
  file.resizing->callbacks.push_back(std::move(on_changed));
  schedule_advance(file);
  if (file.closing) return;

  if (has_blocks(file) || layout.file_size < file.layout.file_size) file.resizing->empties_file = true;
  withdraw_transfers(file, FM_ERR_WRITE_WITHDRAWN, FM_ERR_READ_WITHDRAWN);
  file.layout = layout;
  file.created = false;
  file.growth_target = 0;
  file.written_slots = 0;
  file.in_place_end = 0;
  if (has_blocks(file)) file.index = new_block_index(layout);
}

std::optional<disk_block_index> fm_get_block_index_array(const tmp_file& file) {
  // A slot that the data file may not reach yet would make the next start refuse the whole index.
  std::optional<disk_block_index> index = file.index;
  if (index) keep_block_slots(*index, file.written_slots);
  return index;
}

result fm_checkpoint(tmp_file& file, std::string path, std::string side_path, std::vector<uint8_t> content,
                     checkpoint_callback on_saved, record_claim claim) {
  if (file.closing) return FM_ERR_REFUSED;
  if (!file.waiting_checkpoint) file.waiting_checkpoint = checkpoint_request{};
  file.waiting_checkpoint->parameter = {
      .path = std::move(path), .side_path = std::move(side_path), .content = std::move(content)};
  file.waiting_checkpoint->claim = claim;
  file.waiting_checkpoint->callbacks.push_back(std::move(on_saved));
  schedule_advance(file);
  return SUCCESS;
}

result fm_close(tmp_file& file, file_callback on_closed) {
  return request_close(file, {.on_closed = std::move(on_closed)});
}

result fm_finish(tmp_file& file, uint64_t file_size, file_callback on_closed) {
  return request_close(file, {.on_closed = std::move(on_closed), .size_to_finish = file_size});
}

}  // namespace dravex
