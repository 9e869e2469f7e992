// The file that a player reads, as each kind of task that playback serves holds it: the one file of a P2SP
// task, whose received units may be played, or a selected sub-file of a torrent, of which only bytes of
// verified pieces are played.
#include <algorithm>
#include <array>

#include "bittorrent/bt_playback.h"
#include "core/connect_manager/admission.h"
#include "core/data_manager/block_hashes.h"
#include "p2sp/p2sp_task.h"
#include "vod/vod_record.h"

namespace dravex {
namespace {

struct source_kind {
  task_kind kind;
  bool has_sub_files;  // else every file index names the task's one file
  result (*describe)(download_task& task, uint32_t file_index, vod_source& source);
  bool (*may_play)(const vdm_info& record, download_task& task, uint32_t unit);
  bool (*is_checked)(download_task& task, range units);  // by the check that the task runs before playback
  result (*read_unit)(vdm_info& record, download_task& task, uint32_t unit, std::span<uint8_t> buffer,
                      file_callback& done);
  result (*set_urgent)(download_task& task, uint32_t file_index, const range_list& urgent);
  void (*set_playing)(download_task& task, bool playing);
  void (*set_cdn_use)(download_task& task, bool on);  // null for a kind without CDN servers
};

// P2SP tasks.

result p2sp_describe(download_task& task, uint32_t, vod_source& source) {
  const data_manager& manager = as_p2sp(task).data;
  if (manager.status != STATUS_RUNNING && manager.status != STATUS_SUCCESS &&
      manager.status != STATUS_HELD_FOR_PLAYER)
    return VOD_TASK_UNUSABLE;
  source.size = manager.file.layout.file_size;
  if (source.size == 0) return VOD_KIND_NOT_SERVED;
  source.name = manager.file.name;
  source.received = manager.file.receiver.received;
  source.block_size =
      manager.file.layout.block_size != 0 ? manager.file.layout.block_size : compute_block_size(source.size);
  source.check_before_play = dt_is_vod_check_data_task(task);
  return SUCCESS;
}

bool p2sp_is_checked(download_task& task, range units) {
  return range_list_is_include(as_p2sp(task).data.file.checked, units);
}

bool p2sp_may_play(const vdm_info&, download_task& task, uint32_t unit) {
  return range_list_is_include(as_p2sp(task).data.file.receiver.received, {unit, 1});
}

// A download that is complete has closed its data file; its finished file is read where it lies.
result read_finished_file(vdm_info& record, const data_manager& manager, uint32_t unit,
                          std::span<uint8_t> buffer) {
  if (manager.status != STATUS_SUCCESS || manager.file.finished_name.empty()) return FAILURE;
  if (!record.finished_file)
    DRAVEX_TRY(ka_open_ex(manager.file.path + manager.file.finished_name, open_mode::READ_ONLY,
                          record.finished_file));
  return ka_pread_all(record.finished_file.get(), buffer, get_data_pos_from_index(unit));
}

result p2sp_read_unit(vdm_info& record, download_task& task, uint32_t unit, std::span<uint8_t> buffer,
                      file_callback& done) {
  data_manager& manager = as_p2sp(task).data;
  if (read_finished_file(record, manager, unit, buffer) == SUCCESS) return SUCCESS;
  return file_info_read_data(manager.file, unit, buffer, std::move(done));
}

result p2sp_set_urgent(download_task& task, uint32_t, const range_list& urgent) {
  dm_set_emerge_rangelist(as_p2sp(task).data, urgent);
  return SUCCESS;
}

void p2sp_set_playing(download_task& task, bool playing) {
  // The data manager holds a complete file open while a player reads it; once off, it may finish it.
  if (!playing) as_p2sp(task).data.vod_mode = false;
}

void p2sp_set_cdn_use(download_task& task, bool on) {
  ignore_result(cm_set_cdn_mode(task.connections, NO_FILE_INDEX, on));
}

// Torrent tasks: one selected sub-file at a time.

result bt_describe(download_task& task, uint32_t file_index, vod_source& source) {
  if (task.state == download_task_state::FAILED) return VOD_TASK_UNUSABLE;
  bt_played_file file;
  const result code = bdm_get_played_file(task, file_index, file);
  if (code == BT_ERR_TASK_FAILED) return VOD_TASK_UNUSABLE;
  DRAVEX_TRY(code);
  if (file.size == 0) return VOD_KIND_NOT_SERVED;
  source.size = file.size;
  source.name = std::move(file.name);
  source.received = std::move(file.received);
  return SUCCESS;
}

bool bt_may_play(const vdm_info& record, download_task& task, uint32_t unit) {
  return bdm_unit_is_verified(task, record.file_index, unit);
}

// Only verified pieces are played at all.
bool bt_is_checked(download_task&, range) {
  return true;
}

result bt_read_unit(vdm_info& record, download_task& task, uint32_t unit, std::span<uint8_t> buffer,
                    file_callback&) {
  return bdm_read_verified_unit(task, record.file_index, unit, buffer);
}

result bt_set_urgent(download_task& task, uint32_t file_index, const range_list& urgent) {
  const result code = bdm_set_emerge_rangelist(task, file_index, urgent);
  // A whole file has nothing left to fetch; a closing one opens once its close is done.
  if (code == BT_ERR_SUB_FILE_COMPLETE || code == BT_SUB_FILE_CLOSING_FOR_PLAYER) return SUCCESS;
  return code;
}

void bt_set_playing(download_task& task, bool playing) {
  bdm_set_vod_mode(task, playing);
}

constexpr std::array SOURCE_KINDS{
    source_kind{task_kind::P2SP, false, p2sp_describe, p2sp_may_play, p2sp_is_checked, p2sp_read_unit,
                p2sp_set_urgent, p2sp_set_playing, p2sp_set_cdn_use},
    source_kind{task_kind::BITTORRENT, true, bt_describe, bt_may_play, bt_is_checked, bt_read_unit,
                bt_set_urgent, bt_set_playing, nullptr},
};

const source_kind* kind_of(const download_task& task) {
  const auto found = std::ranges::find(SOURCE_KINDS, task.kind(), &source_kind::kind);
  return found == SOURCE_KINDS.end() ? nullptr : &*found;
}

}  // namespace

result vdm_source_of(download_task& task, uint32_t file_index, vod_source& source) {
  const source_kind* kind = kind_of(task);
  return kind == nullptr ? VOD_KIND_NOT_SERVED : kind->describe(task, file_index, source);
}

uint32_t vdm_played_file_index(const download_task& task, uint32_t file_index) {
  const source_kind* kind = kind_of(task);
  return kind != nullptr && kind->has_sub_files ? file_index : 0;
}

bool vdm_may_play(const vdm_info& record, download_task& task, uint32_t unit) {
  const source_kind* kind = kind_of(task);
  return kind != nullptr && kind->may_play(record, task, unit);
}

bool vdm_is_range_checked(const vdm_info& record, download_task& task, range units) {
  const source_kind* kind = kind_of(task);
  if (kind == nullptr || !dt_is_vod_check_data_task(task) || units.empty()) return true;
  return range_list_is_relevant(record.index, units) || kind->is_checked(task, units);
}

result vdm_read_unit(vdm_info& record, download_task& task, uint32_t unit, std::span<uint8_t> buffer,
                     file_callback done) {
  const source_kind* kind = kind_of(task);
  return kind == nullptr ? VOD_KIND_NOT_SERVED : kind->read_unit(record, task, unit, buffer, done);
}

result vdm_set_urgent(download_task& task, uint32_t file_index, const range_list& urgent) {
  const source_kind* kind = kind_of(task);
  return kind == nullptr ? VOD_KIND_NOT_SERVED : kind->set_urgent(task, file_index, urgent);
}

void vdm_set_playing(download_task& task, bool playing) {
  if (const source_kind* kind = kind_of(task)) kind->set_playing(task, playing);
}

void vdm_set_cdn_use(download_task& task, bool on) {
  const source_kind* kind = kind_of(task);
  if (kind != nullptr && kind->set_cdn_use != nullptr) kind->set_cdn_use(task, on);
}

}  // namespace dravex
