// The task list's start and stop: the store of the working directory, loaded into the list.
#include <algorithm>
#include <optional>

#include "core/data_manager/cfg_file.h"
#include "manager/engine_binding.h"
#include "manager/manager_loop.h"
#include "manager/manager_start.h"
#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_kinds.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/task_store.h"
#include "manager/utilities.h"
#include "platform/os/directory.h"

namespace dravex {
namespace {

// A load that fails is tried once more before the store is given up.
constexpr uint32_t LOAD_TRIES = 2;

// The state in which a stored task comes back: only automatic start lets it run again.
void adjust_loaded_state(dt_task& task, bool auto_start, const std::optional<running_list>& running) {
  task_info& info = task.info;
  const dt_task_state before = info.state;
  const bool was_running = running && std::ranges::count(*running, info.task_id) > 0;
  if (!auto_start) {
    if (info.state == dt_task_state::WAITING || info.state == dt_task_state::RUNNING)
      info.state = dt_task_state::PAUSED;
  } else if (info.is_vod && (info.state == dt_task_state::WAITING || info.state == dt_task_state::RUNNING)) {
    info.state = dt_task_state::PAUSED;
  } else if (info.state == dt_task_state::RUNNING || (info.state == dt_task_state::PAUSED && was_running)) {
    info.state = dt_task_state::WAITING;
  }
  if (info.state != before) {
    task.change_flags |= change::STATE;
    dt_mgr().all_saved = false;
  }
}

struct finished_file {
  uint64_t size = 0;
  uint32_t modified = 0;
};

// "<name>.tmp" when it is the file that the engine finished for this task. The engine gives the data file
// that name only once every byte is written and synced, and deletes the file's record after that: a kill or
// a stop in between leaves the record, whose size the file must have. Without it, the size that the task
// stored when the engine created the file must match. A "<name>.tud" beside it is a download that goes on.
std::optional<finished_file> file_finished_by_engine(const task_info& info, const std::string& full) {
  // The ".tmp" first: most tasks of a large list have none, and so cost one look at the disk.
  finished_file file;
  if (ka_get_file_size_and_modified_time(full + ".tmp", file.size, file.modified) != SUCCESS ||
      file.size == 0 || (info.file_size != 0 && file.size != info.file_size) || ka_file_exist(full + ".tud"))
    return std::nullopt;
  if (!ka_file_exist(full + ".tud.cfg")) return info.file_size != 0 ? std::optional{file} : std::nullopt;
  const std::optional<cfg_record> record = read_cfg_file(full + ".tud.cfg");
  return record && record->file_size == file.size ? std::optional{file} : std::nullopt;
}

// The engine had the whole file on disk as "<name>.tmp" when the process died or stopped before the list
// heard of it: the task is done, and is named rather than fetched again.
void take_whole_download(dt_task& task) {
  task_info& info = task.info;
  const bool fetched_by_name =
      info.type == task_type::URL || info.type == task_type::CID || info.type == task_type::CID_SIZE_GCID;
  if (!fetched_by_name || info.state == dt_task_state::SUCCESS || info.is_deleted || info.is_vod ||
      info.file_path.empty() || !is_single_file_name(info.file_name))
    return;
  const std::string full = join_path(info.file_path, info.file_name);
  const std::optional<finished_file> file = file_finished_by_engine(info, full);
  if (!file) return;
  // The record of a finished file is the engine's last word on it: nothing resumes from it.
  ignore_result(unlink_plain_file(full + ".tud.cfg"));
  if (info.file_size != file->size) dt_set_task_file_size(task, file->size);
  info.state = dt_task_state::SUCCESS;
  info.downloaded_size = file->size;
  info.finish_time = file->modified;
  task.change_flags |= change::STATE | change::DOWNLOADED | change::FINISH_TIME;
  task.notify_flags |= change::STATE;
  dt_mgr().all_saved = false;
  dt_mgr().need_sync_db = true;
}

// A finished file that lies under its final name, or whose engine copy is gone, needs no naming.
bool has_final_name(const task_info& info) {
  if (info.state != dt_task_state::SUCCESS) return false;
  if (info.type == task_type::PICKCODE || info.is_bt() || info.type == task_type::EMULE) return true;
  if (zo_find_time_tag(info.file_name) || info.file_name.find(UNDEFINED_NAME_MARK) != std::string::npos)
    return false;
  const std::string full = join_path(info.file_path, info.file_name);
  return ka_file_exist(full) || !ka_file_exist(full + ".tmp");
}

result load_order_list() {
  task_list& list = dt_mgr();
  std::vector<uint32_t> stored;
  DRAVEX_TRY(dt_get_order_list_from_file(stored));
  if (stored.size() > ORDER_LIST_LIMIT) return INVALID_ORDER_LIST_SIZE;
  std::vector<uint32_t> known;
  for (const uint32_t id : stored) {
    dt_task* task = dt_get_task_from_map(id);
    // An identifier without a task is dropped; the list is written back without it.
    if (task == nullptr || std::ranges::count(known, id) > 0) {
      list.order_changed = true;
      continue;
    }
    known.push_back(id);
    if (task->info.state != dt_task_state::SUCCESS && !task->info.is_deleted) list.order.push_back(id);
  }
  uint32_t unfinished = 0;
  for (auto& [id, task] : list.tasks) {
    const task_info& info = task->info;
    if (info.is_deleted) continue;
    if (info.state == dt_task_state::WAITING) ++list.waiting_task_num;
    if (info.state == dt_task_state::FAILED) ++list.failed_task_num;
    if (info.state != dt_task_state::SUCCESS) ++unfinished;
  }
  if (unfinished != list.order.size()) {
    for (auto& [id, task] : list.tasks) {
      if (task->info.is_deleted || task->info.state == dt_task_state::SUCCESS ||
          std::ranges::count(list.order, id) > 0)
        continue;
      list.order.push_back(id);
      list.order_changed = true;
    }
  }
  return SUCCESS;
}

result load_tasks_from_store() {
  task_list& list = dt_mgr();
  const bool auto_start = zo_is_task_auto_start();
  const auto running = dt_get_running_tasks_from_file();
  return dt_load_tasks_from_store([&](std::unique_ptr<dt_task> task) {
    take_whole_download(*task);
    adjust_loaded_state(*task, auto_start, running);
    task->info.rename_done = has_final_name(task->info);
    if (const dt_task* older = dt_get_task_from_map(task->info.task_id)) {
      dt_remove_task_eigenvalue(*older);
      dt_remove_task_from_map(task->info.task_id);
    }
    // A second task with the same key is not loaded; its row stays in the store.
    if (dt_add_task_eigenvalue(*task) != SUCCESS) return SUCCESS;
    if (task->info.state != dt_task_state::SUCCESS)
      ignore_result(
          dt_add_file_name_eigenvalue(task->info.file_name_eigenvalue, task->info.task_id, task->info.state));
    if (task->info.state == dt_task_state::WAITING) list.no_waiting_task = false;
    return dt_add_task_to_map(std::move(task));
  });
}

}  // namespace

result init_download_manager_module(std::string_view directory) {
  dt_reset_list();
  dt_reset_scheduler();
  task_list& list = dt_mgr();
  list.max_running =
      static_cast<uint32_t>(zo_settings_get_int(setting::MAX_RUNNING_TASKS, DEFAULT_MAX_RUNNING_TASKS));
  const std::string key = zo_settings_peek(setting::STORE_KEY).value_or(std::string{DEFAULT_STORE_KEY});
  if (const result code = dt_create_task_file(directory, key); code != SUCCESS) return code;
  if (const result code = dt_get_total_task_num_from_file(list.total_task_num); code != SUCCESS) {
    dt_abandon_task_file();
    return code;
  }
  return SUCCESS;
}

void uninit_download_manager_module() {
  dt_reset_scheduler();
  if (dt_is_task_file_open()) ignore_result(dt_close_task_file(true));
  dt_reset_list();
}

result dt_load_tasks() {
  task_list& list = dt_mgr();
  if (list.locked) return SUCCESS;
  const uint32_t max_running = list.max_running;
  const uint32_t next_id = list.total_task_num;
  result code = FAILURE;
  for (uint32_t tries = 0; tries < LOAD_TRIES && code != SUCCESS; ++tries) {
    list.locked = true;
    code = load_tasks_from_store();
    if (code == SUCCESS) code = load_order_list();
    list.locked = false;
    if (code == SUCCESS) break;
    dt_reset_list();
    list.max_running = max_running;
    list.total_task_num = next_id;
  }
  if (code == SUCCESS) return SUCCESS;
  // A store that does not load is put aside as it is, for a closer look, and the manager goes on with an
  // empty one rather than refusing every call from now on.
  code = dt_replace_task_file();
  if (code == SUCCESS) code = dt_get_total_task_num_from_file(list.total_task_num);
  if (code != SUCCESS) {
    dt_abandon_task_file();
    zo_set_critical_error(code);
  }
  return code;
}

}  // namespace dravex
