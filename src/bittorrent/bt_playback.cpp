// A player's view of a torrent task: its mode, the urgent units of the played sub-file, and the verified
// bytes that it may read. The fetching order lives in bt_data_manager.cpp, the opening and holding of the
// played file in bt_sub_files.cpp.
#include "bittorrent/bt_playback.h"

#include "bittorrent/bt_task_internal.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

// The kind check is what makes the static_cast valid: a task of another kind gives null, and each
// caller must handle that.
const bt_task* played_task(const download_task& task) {
  return task.kind() == task_kind::BITTORRENT ? &static_cast<const bt_task&>(task) : nullptr;
}

// A sub-file is selected when it has an entry in sub_files. Callers check this before they use the
// index on the layout.
const bt_sub_file* selected(const bt_task& task, uint32_t file_index) {
  const auto found = task.sub_files.find(file_index);
  return found == task.sub_files.end() ? nullptr : &found->second;
}

// The unit's bytes in the stream; nothing for a unit beyond the file.
std::optional<bt_range> unit_bytes(const bt_task& task, uint32_t file_index, uint32_t unit) {
  const bt_file_entry& entry = task.layout.files[file_index];
  const uint64_t start = get_data_pos_from_index(unit);
  // Also stops a start past the end from wrapping the subtraction below; an empty file has no
  // units at all.
  if (start >= entry.size) return std::nullopt;
  // The position counts from the start of the torrent's data, not the file's. The last unit may be
  // short: a file of two and a half units gives half a unit for unit 2 and nothing for unit 3.
  return bt_range{entry.offset + start, std::min(BT_UNIT_SIZE, entry.size - start)};
}

}  // namespace

// Switching on only sets the flag; bdm_set_emerge_rangelist picks the file later. Switching off
// drops the file, position and step together, before bfm_end_playback runs.
void bdm_set_vod_mode(download_task& task, bool on) {
  bt_task* bt = bt_task_of(task);
  if (bt == nullptr) return;
  if (on) {
    bt->playback.on = true;
    return;
  }
  bt->playback = {};
  bt->corrections.priority.clear();  // the player's units, which are urgent no more
  bfm_end_playback(*bt);
}

bool bdm_is_vod_mode(const download_task& task) {
  const bt_task* bt = played_task(task);
  return bt != nullptr && bt->playback.on;
}

// Empty also while the mode is on but no file has been picked yet.
std::optional<uint32_t> bdm_get_vod_file_index(const download_task& task) {
  const bt_task* bt = played_task(task);
  return bt != nullptr && bt->playback.on ? bt->playback.file : std::nullopt;
}

result bdm_set_emerge_rangelist(download_task& task, uint32_t file_index, const range_list& urgent) {
  bt_task* bt = bt_task_of(task);
  if (bt == nullptr) return DT_ERR_INVALID_DOWNLOAD_TASK;
  if (bt->magnet) return VOD_METADATA_PENDING;
  if (selected(*bt, file_index) == nullptr) return ZO_INVALID_FILE_INDEX;
  bt_playback& playback = bt->playback;
  result opened = SUCCESS;
  if (!playback.on || playback.file != file_index) {
    opened = bfm_vod_only_open_file_info(*bt, file_index);
    // A file still closing counts as accepted: playback moves to it and the code is handed back at
    // the end. Any other error returns with the playback state unchanged.
    if (opened != SUCCESS && opened != BT_SUB_FILE_CLOSING_FOR_PLAYER) return opened;
    playback.on = true;
    playback.file = file_index;
    // Reading starts at the file's first unit unless an urgent range below moves it.
    playback.position = padded_units_of_file(bt->layout, file_index).index;
  }
  playback.step = 0;
  range_list& priority = bt->corrections.priority;
  // Each call replaces the urgent units, so an empty list leaves none. The player counts units
  // from the file's start, while priority holds padded units of the whole torrent.
  priority.clear();
  for (const range run : urgent) priority.add(sub_file_to_padded(bt->layout, file_index, of_file_info(run)));
  if (!urgent.empty()) {
    const range first = sub_file_to_padded(bt->layout, file_index, of_file_info(urgent.front()));
    if (!first.empty()) playback.position = first.index;
    ds_start_dispatcher_immediate(bt->dispatch);
  }
  return opened;
}

result bdm_get_played_file(const download_task& task, uint32_t file_index, bt_played_file& file) {
  const bt_task* bt = played_task(task);
  if (bt == nullptr) return DT_ERR_INVALID_DOWNLOAD_TASK;
  if (bt->magnet) return VOD_METADATA_PENDING;
  const bt_sub_file* sub_file = selected(*bt, file_index);
  if (sub_file == nullptr) return ZO_INVALID_FILE_INDEX;
  // A failed sub-file still counts as playable while it has an open file or waits to be reopened.
  if (sub_file->status == sub_file_status::FAILED && !sub_file->file && !sub_file->reopen_for_player)
    return BT_ERR_TASK_FAILED;
  file.size = sub_file->size;
  file.name = torrent_file_of(*bt, file_index).name;
  file.complete = sub_file->status == sub_file_status::SUCCEEDED;
  file.received.clear();
  if (file.complete) {
    file.received.add(pos_length_to_range(0, file.size, file.size));
  } else if (sub_file->file) {
    // This comes from the receiver's record, while reads go by verified_pieces. With no open file
    // the list stays empty.
    file.received = sub_file->file->receiver.received;
  }
  return SUCCESS;
}

bool bdm_unit_is_verified(const download_task& task, uint32_t file_index, uint32_t unit) {
  const bt_task* bt = played_task(task);
  if (bt == nullptr || bt->magnet) return false;
  const bt_sub_file* sub_file = selected(*bt, file_index);
  if (sub_file == nullptr) return false;
  const std::optional<bt_range> bytes = unit_bytes(*bt, file_index, unit);
  if (!bytes) return false;
  if (sub_file->status == sub_file_status::SUCCEEDED) return true;
  const uint32_t length = bt->layout.piece_length;
  // With pieces of 100 bytes, bytes 250 to 349 need pieces 2 and 3. The -1 keeps bytes 200 to 299
  // to piece 2 alone; the range is never empty here.
  for (uint64_t piece = bytes->position / length; piece <= (bytes->end() - 1) / length; ++piece)
    if (!bt->verified_pieces[piece]) return false;
  return true;
}

result bdm_read_verified_unit(const download_task& task, uint32_t file_index, uint32_t unit,
                              std::span<uint8_t> out) {
  // Passing this also proves that the task is a torrent, the file is selected and the unit lies
  // inside it, which the unchecked dereferences below rely on.
  if (!bdm_unit_is_verified(task, file_index, unit)) return FAILURE;
  const bt_task& bt = *played_task(task);
  if (out.size() != unit_bytes(bt, file_index, unit)->length) return INVALID_ARGUMENT;
  // Verified bytes were read back from the disk to be hashed, so they are there.
  file_handle file;
  DRAVEX_TRY(ka_open_ex(bfm_data_path(bt, file_index), open_mode::READ_ONLY, file));
  // The offset is within the sub-file's own file, so the entry's offset in the torrent is not
  // added.
  return ka_pread_all(file.get(), out, get_data_pos_from_index(unit));
}

}  // namespace dravex
