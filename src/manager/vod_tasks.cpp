// The manager's video-on-demand tasks and their cache.
#include "manager/vod_tasks.h"

#include <algorithm>
#include <cstring>

#include "manager/engine_binding.h"
#include "manager/engine_wrappers.h"
#include "manager/task_kinds.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

// Refuses every lookup while the list is locked, so no caller touches a task then. It does not ask
// for the is_vod mark: reads and queries accept a task of either kind, and the two mode functions
// test the mark themselves.
result find_vod_task(uint32_t task_id, dt_task*& task) {
  if (dt_mgr().locked) return OGM_BUSY;
  task = dt_get_task_from_map(task_id);
  return task == nullptr ? INVALID_TASK_ID : SUCCESS;
}

// A good start is reported as VOD_STARTED, not SUCCESS, so that a reader can tell "started, no
// bytes yet" from a read that worked. START_REFUSED counts as started too. After another failure
// the task is stopped again and the code of the start is returned. The results of the steps before
// the start are ignored, since the start alone decides.
result dt_force_start_task(dt_task& task) {
  if (!task.info.is_vod) ignore_result(dt_pri_level_up_impl(task.info.task_id, 0xFFFFFFFF));
  if (dt_is_running_task_full()) ignore_result(dt_stop_the_latest_task());
  const result code = dt_start_task_impl(task);
  if (code == SUCCESS || code == START_REFUSED) return VOD_STARTED;
  ignore_result(dt_stop_vod_task_impl(task));
  return code;
}

}  // namespace

// The cache path is never kept, so a task that keeps a file has no place to go.
result dt_create_vod_task(const ogm_vod_task_param& param, uint32_t& task_id) {
  // Stays 0 on every failing return; the id is stored only at the very end.
  task_id = 0;
  if (param.no_disk != 0 && dt_mgr().running_vod_task_num > 0) return TOO_MANY_TASKS;
  if (param.no_disk == 0) return INVALID_FILE_PATH;
  // Only the low three bits of the type count: 0x12 gives 2. Each pointer is tested before its
  // text is built, because a string cannot be made from a null pointer and a length.
  create_param record{
      .type = static_cast<task_type>(param.type & 0x7),
      .url = param.url == nullptr ? "" : std::string{param.url, param.url_length},
      .referrer = param.referrer == nullptr ? "" : std::string{param.referrer, param.referrer_length},
      .file_size = param.file_size,
      .no_disk = true};
  record.path = "vod_defaultpath/";
  if (param.seed_path != nullptr) record.seed_path = std::string{param.seed_path, param.seed_path_length};
  // strnlen stops at 40 characters, so an id that fills its field without a terminating NUL is not
  // read past its end.
  if (param.cid != nullptr) record.cid = std::string{param.cid, strnlen(param.cid, 40)};
  if (param.gcid != nullptr) record.gcid = std::string{param.gcid, strnlen(param.gcid, 40)};
  if (param.user_data != nullptr && param.user_data_length != 0)
    record.user_data.emplace(static_cast<const char*>(param.user_data), param.user_data_length);
  uint32_t id = 0;
  result code = dt_create_task_from(std::move(record), id, true);
  // TASK_ALREADY_EXIST does not end the call here: the task is looked up by its id and handled by
  // the state it is in.
  if (code != SUCCESS && code != TASK_ALREADY_EXIST) return code;
  dt_task* task = dt_get_task_from_map(id);
  if (task == nullptr) return INVALID_TASK_ID;
  // A task marked as deleted is brought back before its state is looked at, so that the switch
  // acts on the recovered task.
  if (task->info.is_deleted) DRAVEX_TRY(dt_recover_task_impl(*task));
  switch (task->info.state) {
    case dt_task_state::WAITING:
    case dt_task_state::PAUSED:
    case dt_task_state::FAILED:
      code = dt_force_start_task(*task);
      if (code == VOD_STARTED) code = SUCCESS;
      break;
    case dt_task_state::SUCCESS:
      if (!task->read_handle)
        code = ka_open_ex(join_path(task->info.file_path, task->info.file_name), open_mode::READ_ONLY,
                          task->read_handle);
      break;
    // A running task needs no further step, and SUCCESS replaces a TASK_ALREADY_EXIST left from
    // the creation.
    default: code = SUCCESS;
  }
  if (code != SUCCESS) return code;
  dt_post_next();
  task_id = id;
  return SUCCESS;
}

// The state decides where the bytes come from. An idle task is started and delivers nothing: the
// caller gets VOD_STARTED, finds read_length unchanged and has to ask again. A running task is
// read through the engine, a finished one from its file.
result dt_vod_read_file(uint32_t task_id, uint64_t position, uint64_t length, void* buffer,
                        uint32_t& read_length) {
  dt_task* task = nullptr;
  DRAVEX_TRY(find_vod_task(task_id, task));
  if (position > task->info.file_size) return INVALID_ARGUMENT;
  switch (dt_get_task_state(*task)) {
    case dt_task_state::WAITING:
    case dt_task_state::PAUSED:
    case dt_task_state::FAILED: return dt_force_start_task(*task);
    case dt_task_state::RUNNING:
      return iog_vod_read_file(task->inner_id, position, length, buffer, &read_length);
    case dt_task_state::DELETED: return INVALID_TASK_STATE;
    case dt_task_state::SUCCESS: break;
  }
  // The file is opened at the first read and the handle stays with the task, so later reads go
  // straight to ka_pread.
  if (!task->read_handle) {
    if (task->info.file_path.empty() || task->info.file_name.empty()) return FAILURE;
    const result opened = ka_open_ex(join_path(task->info.file_path, task->info.file_name),
                                     open_mode::READ_ONLY, task->read_handle);
    // A finished file that no longer opens is downloaded again: the task goes back to WAITING and
    // into the order list before it is started, and the caller sees VOD_STARTED as for an idle
    // task.
    if (opened != SUCCESS) {
      dt_set_task_state(*task, dt_task_state::WAITING);
      ignore_result(dt_add_task_to_order_list(*task));
      return dt_force_start_task(*task);
    }
  }
  size_t done = 0;
  // read_length has 32 bits, so a longer request is cut before the cast: 5368709120 bytes become
  // 4294967295.
  const auto wanted = static_cast<size_t>(std::min<uint64_t>(length, UINT32_MAX));
  const result code =
      ka_pread(task->read_handle.get(), {static_cast<uint8_t*>(buffer), wanted}, position, done);
  read_length = static_cast<uint32_t>(done);
  return code;
}

// A finished task is answered from its own record, without the engine: 100 percent, the file size
// as position, or 1 for finished. Only a running task is asked about in the engine; in other
// states value is left as it was.
result dt_vod_query(uint32_t task_id, uint32_t which, uint64_t& value) {
  dt_task* task = nullptr;
  DRAVEX_TRY(find_vod_task(task_id, task));
  const dt_task_state state = dt_get_task_state(*task);
  if (state == dt_task_state::SUCCESS) {
    value = which == VOD_BUFFER_PERCENT ? 100 : which == VOD_DOWNLOAD_POSITION ? task->info.file_size : 1;
    return SUCCESS;
  }
  if (state != dt_task_state::RUNNING) return INVALID_TASK_STATE;
  // The engine gives the percentage and the finished mark in 32 bits, so they pass through this
  // variable. The position has 64 bits, goes straight into value and returns early, or small would
  // overwrite it.
  uint32_t small = 0;
  result code = SUCCESS;
  if (which == VOD_BUFFER_PERCENT) code = iog_vod_get_buffer_percent(task->inner_id, &small);
  if (which == VOD_DOWNLOAD_FINISHED) code = iog_vod_is_download_finished(task->inner_id, &small);
  if (which == VOD_DOWNLOAD_POSITION) return iog_vod_get_download_position(task->inner_id, &value);
  value = small;
  return code;
}

result dt_vod_set_download_mode(uint32_t task_id, uint32_t mode, uint32_t duration) {
  dt_task* task = nullptr;
  DRAVEX_TRY(find_vod_task(task_id, task));
  if (!task->info.is_vod) return INVALID_TASK_ID;
  if (task->info.check_data) return INVALID_TASK;
  task_list& list = dt_mgr();
  // Setting the mode that is already set leaves the counts alone and only restarts its time and
  // duration.
  if (mode != task->vod_download_mode) {
    // Whole KiB, rounded down: 1535 bytes count as 1. Adding and subtracting use the same
    // rounding, so they cancel out for an unchanged size.
    const auto kib = static_cast<uint32_t>(task->info.file_size >> 10);
    if (mode != 0) {
      --list.vod_task_num;
      // The counter is unsigned, so no more is taken off than it holds: 300 KiB off 100 leaves 0
      // instead of wrapping to a huge number.
      list.used_vod_cache_kib -= std::min(list.used_vod_cache_kib, kib);
    } else {
      ++list.vod_task_num;
      list.used_vod_cache_kib += kib;
    }
  }
  task->vod_download_mode = mode;
  task->vod_mode_set_time = ka_time();
  // No duration for a mode other than 0 means that it has no end; mode 0 keeps its 0.
  task->vod_mode_duration = duration == 0 && mode != 0 ? UNLIMITED : duration;
  return dt_vod_set_download_mode_impl(*task);
}

// A remaining time of 0 has three meanings: mode 0, a mode without end, or one whose time is over.
// The mode itself is reported unchanged after its time has passed. Set for 60 at 1000 and asked at
// 1020, it has 40 left.
result dt_vod_get_download_mode(uint32_t task_id, uint32_t& mode, uint32_t& remaining) {
  dt_task* task = nullptr;
  DRAVEX_TRY(find_vod_task(task_id, task));
  if (!task->info.is_vod) return INVALID_TASK_ID;
  if (task->info.check_data) return INVALID_TASK;
  mode = task->vod_download_mode;
  const uint32_t passed = ka_time() - task->vod_mode_set_time;
  remaining = mode != 0 && task->vod_mode_duration != UNLIMITED && passed < task->vod_mode_duration
                  ? task->vod_mode_duration - passed
                  : 0;
  return SUCCESS;
}

// Only reports whether the directory can be written to; nothing is stored.
result dt_set_vod_cache_path(std::string_view path) {
  return ka_test_path_writable(with_separator(path));
}

void dt_clear_vod_cache() {
  // The ids are collected first, because destroying a task while walking the map could invalidate
  // the iterator. Tasks with an inner_id are left out, and one that cannot be destroyed does not
  // stop the rest.
  std::vector<uint32_t> candidates;
  for (const auto& [id, task] : dt_mgr().tasks)
    if (task->info.is_vod && task->inner_id == 0) candidates.push_back(id);
  for (const uint32_t id : candidates) ignore_result(dt_destroy_task_impl(id, true));
}

}  // namespace dravex
