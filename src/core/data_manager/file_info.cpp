// A file_info's life, names, size and hashes; writing and storage are in file_data.cpp and file_storage.cpp.
#include "core/data_manager/file_info.h"

#include <algorithm>
#include <limits>

#include "core/data_manager/block_checks.h"
#include "platform/os/path.h"
#include "platform/percent.h"

namespace dravex {
namespace {

// Keeps each live file_info in one module-wide list and sets or measures a record's names, size
// and progress. Setting a size fills the layout, prepares the hashes, tells an existing data file,
// then flushes and starts the block checks; the progress getters sum unit lists against that
// layout. The list serves name clashes between downloads and the passes that flush all files after
// a task's deletion or when the buffer pool is full.
constexpr size_t MAX_USER_NAME_LENGTH = 511;
constexpr size_t MAX_ORIGIN_URL_LENGTH = 4095;
constexpr uint64_t MAX_FILE_SIZE = get_data_pos_from_index(std::numeric_limits<uint32_t>::max());

struct file_info_module {
  std::vector<file_info*> files;
  bool is_task_stop = false;
  og_mdzarnik_callback notify_mdzarnik_result = nullptr;
};

file_info_module g_file_infos;

// The limit counts bytes and is itself allowed; a refused text leaves the field as it was.
result set_text(std::string& field, std::string_view text, size_t max_length) {
  if (text.size() > max_length) return DM_ERR_TEXT_TOO_LONG;
  if (!text.empty()) field = text;
  return SUCCESS;
}

void store_size(file_info& info, uint64_t size) {
  // The layout comes first, because the block count passed to the hashes is derived from it.
  info.layout = {size, compute_block_size(size)};
  info.is_empty = false;
  prepare_for_bcid_info(info.hashes, info.layout.block_count());
}

uint64_t bytes_in(const range_list& units, uint64_t file_size) {
  uint64_t total = 0;
  for (const range run : units) total += range_to_length(run, file_size);
  return total;
}

// The action may reach an owner that makes or frees other records.
void for_each_file(const std::function<void(file_info&)>& action) {
  // Walks a copy, since a change to the list would invalidate its iterators. With A, B and C
  // listed, if A's action destroys B, the count for B is 0, so its dangling pointer is skipped and
  // C still gets its turn.
  for (file_info* const info : std::vector{g_file_infos.files}) {
    if (std::ranges::count(g_file_infos.files, info) > 0) action(*info);
  }
}

}  // namespace

file_info::file_info() {
  g_file_infos.files.push_back(this);
}

file_info::~file_info() {
  std::erase(g_file_infos.files, this);
}

result file_info_set_user_name(file_info& info, std::string_view user_name, std::string_view path) {
  // A path that is too long is refused only after the user name has been stored.
  DRAVEX_TRY(set_text(info.user_name, user_name, MAX_USER_NAME_LENGTH));
  return set_text(info.path, path, MAX_DIR_PATH_LENGTH);
}

result file_info_set_origin_url(file_info& info, std::string_view url, std::string_view referrer) {
  DRAVEX_TRY(set_text(info.origin_url, url, MAX_ORIGIN_URL_LENGTH));
  return set_text(info.referrer, referrer, MAX_ORIGIN_URL_LENGTH);
}

result file_info_set_final_file_name(file_info& info, std::string_view name) {
  return set_text(info.name, name, MAX_FINAL_NAME_LENGTH);
}

// Compares text without looking at the disk, so the path must be spelled as stored, with its
// closing slash.
bool file_info_is_name_taken(std::string_view path, std::string_view name) {
  return std::ranges::any_of(g_file_infos.files,
                             [&](const file_info* info) { return info->path == path && info->name == name; });
}

result file_info_set_filesize(file_info& info, uint64_t size) {
  if (size > MAX_FILE_SIZE) return DM_ERR_BAD_FILE_SIZE;
  store_size(info, size);
  if (info.data_file) fm_init_file_info(*info.data_file, size, compute_block_size(size));
  // A body without a length may have been written whole by now.
  file_info_flush_data_to_file(info, false);
  start_check_blocks(info);
  return SUCCESS;
}

result file_info_filesize_change(file_info& info, uint64_t size) {
  if (size > MAX_FILE_SIZE) return DM_ERR_BAD_FILE_SIZE;
  // Before anything else: under the new size the old units might look like a complete file.
  file_info_forget_units(info, UNSIZED_FILE_RANGE);
  info.cid = info.gcid = info.mdzarnik = std::nullopt;
  info.no_check.clear();
  store_size(info, size);
  // Comes last, because it snapshots the record for the configuration file and so needs the new
  // layout and the cleared hashes.
  file_info_recreate_data_file(info);
  return SUCCESS;
}

void file_info_set_empty(file_info& info) {
  // An unknown size also reads as 0 in the layout, so this flag alone marks the file as complete
  // without units.
  info.is_empty = true;
  start_check_blocks(info);
}

result file_info_set_write_mode(file_info& info, uint32_t mode) {
  if (mode > static_cast<uint32_t>(write_mode::block_index)) return FAILURE;
  // An existing data file was opened with the earlier mode, so a valid request is then ignored,
  // yet still returns SUCCESS.
  if (!info.data_file) info.mode = write_mode{mode};
  return SUCCESS;
}

range file_info_get_all_units(const file_info& info) {
  return {0, compute_unit_num(info.layout.file_size)};
}

bool file_info_ia_all_received(const file_info& info) {
  if (info.is_empty) return true;
  const range all = file_info_get_all_units(info);
  return range_list_is_include(info.written, all) &&
         (!info.is_calc_bcid || range_list_is_include(info.checked, all));
}

uint32_t file_info_get_file_percent(const file_info& info) {
  if (file_info_ia_all_received(info)) return WHOLE_PERCENT;
  if (info.layout.file_size == 0) return 0;
  const uint64_t percent = file_info_get_writed_data_size(info) * WHOLE_PERCENT / info.layout.file_size;
  // When all bytes are written but some blocks are still unchecked, the division gives
  // WHOLE_PERCENT; the cap holds it one below until the file is complete.
  return std::min(static_cast<uint32_t>(percent), WHOLE_PERCENT - 1);
}

// Counts units still in memory too, so it can run ahead of the written size.
uint64_t file_info_get_download_data_size(const file_info& info) {
  return bytes_in(info.receiver.received, info.layout.file_size);
}

uint64_t file_info_get_writed_data_size(const file_info& info) {
  return bytes_in(info.written, info.layout.file_size);
}

void file_info_notify_stop_task() {
  g_file_infos.is_task_stop = true;
}

void file_info_notify_stop_finish() {
  // Cleared before the pass, because no file starts a write while it is set.
  g_file_infos.is_task_stop = false;
  for_each_file([](file_info& info) { file_info_flush_data_to_file(info, false); });
}

bool file_info_is_task_stop() {
  return g_file_infos.is_task_stop;
}

result file_info_get_data_buffer(size_t length, data_buffer& buffer) {
  const result code = dm_get_buffer_from_data_buffer(length, buffer);
  // Every file: a few stalled ones, each below its threshold, would hold the whole pool for ever.
  if (code == DM_ERR_BUFFER_POOL_FULL) {
    for_each_file([](file_info& info) { file_info_flush_data_to_file(info, true); });
  }
  // The request is not repeated here: the caller gets the refusal even after the flush, and has to
  // ask again.
  return code;
}

void file_info_set_mdzarnik_call_back_ptr(og_mdzarnik_callback callback) {
  g_file_infos.notify_mdzarnik_result = callback;
}

}  // namespace dravex
