// The owner of the engine's tasks: their ids, limits, life and end.
#include "engine/task_manager.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <optional>
#include <vector>

#include "core/connect_manager/global_dispatch.h"
#include "core/data_manager/file_info.h"
#include "engine/engine_call.h"
#include "engine/task_tables.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "services/high_speed_channel/hsc.h"
#include "services/quenzo/quenzo_client.h"
#include "services/res_query/res_query.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto UPDATE_INTERVAL = 1s;
constexpr auto REFRESH_RETRY = 1ms;  // a reader holds a table only while it copies a row

// The one call whose answer waits for a file to close, and the task whose close it waits for.
struct pending_call {
  posted_call call;
  const download_task* task = nullptr;
  result code = SUCCESS;
  bool stops_writes = false;  // a deletion, which holds back every file's writes until it is done
};

struct task_manager {
  uint32_t last_id = 0;
  uint32_t max_tasks = DEFAULT_MAX_TASKS;
  std::list<task_ptr> tasks;    // in the order of creation
  std::list<task_ptr> closing;  // deleted, or failed at creation, until their files are closed
  std::optional<pending_call> pending;
  std::vector<posted_call> close_waiters;
  uint32_t deleting = 0;
  scoped_timer update_timer;
  scoped_timer state_refresh;  // a refresh out of turn, for a task whose state may have changed
};

std::optional<task_manager> g_task_manager;

task_manager& manager() {
  return *g_task_manager;
}

auto place_of(task_manager& tm, uint32_t task_id) {
  return std::ranges::find_if(tm.tasks, [&](const task_ptr& task) { return task->id == task_id; });
}

result find_task(task_manager& tm, uint32_t task_id, std::list<task_ptr>::iterator& place) {
  if (tm.tasks.empty()) return TM_ERR_NO_TASK;
  place = place_of(tm, task_id);
  return place == tm.tasks.end() ? TM_ERR_INVALID_TASK_ID : SUCCESS;
}

uint32_t next_task_id(task_manager& tm) {
  if (++tm.last_id == 0) tm.last_id = 1;
  return tm.last_id;
}

void update_head(download_task& task) {
  task.functions->update(task);
}

// False when a reader held the progress table.
bool refresh_tables(task_manager& tm) {
  const row_refresh done = tm_update_task_info(tm.tasks, update_head);
  tm_update_task_hsc_info(tm.tasks);
  if (done.state_changed) tm_notify_row_state_changed();
  return done.written;
}

// Hosts and the manager see a task's new state at once, not at the next second.
void refresh_for_state(std::chrono::milliseconds delay) {
  if (!tm_exists() || manager().state_refresh.is_running()) return;
  manager().state_refresh.start_once(delay, [] {
    if (!refresh_tables(manager())) refresh_for_state(REFRESH_RETRY);
  });
}

void handle_update_info_timeout() {
  if (!tm_exists()) return;
  task_manager& tm = manager();
  // A critical error stands until the engine restarts, and the restart makes a new manager: the loop may
  // sleep.
  if (get_critical_error(core_loop()) != SUCCESS) return tm.update_timer.cancel();
  refresh_tables(tm);
  ignore_result(cm_do_global_connect_dispatch());
  for (const task_ptr& task : tm.tasks) {
    if (task->is_active() && task->functions->on_second) task->functions->on_second(*task);
  }
  res_query_update_hub();
}

task_lookup lookup_of_others() {
  return {.has_gcid = tm_is_task_exist, .has_cid = tm_is_task_exist_by_cid};
}

void signal_close_waiters(task_manager& tm) {
  if (!tm.closing.empty()) return;
  for (const posted_call waiter : std::exchange(tm.close_waiters, {})) signal_sevent_handle(waiter, SUCCESS);
}

// A task's file has closed. Only the call that waits for this very task is answered.
void on_task_closed(const download_task* closed) {
  if (!tm_exists()) return;
  task_manager& tm = manager();
  std::erase_if(tm.closing, [&](const task_ptr& task) { return task.get() == closed; });
  if (tm.pending && tm.pending->task == closed) {
    const pending_call done = *std::exchange(tm.pending, std::nullopt);
    if (done.stops_writes && tm.deleting > 0 && --tm.deleting == 0) file_info_notify_stop_finish();
    signal_sevent_handle(done.call, done.code);
  }
  signal_close_waiters(tm);
}

// Moves the task to the closing list and lets its kind close it, which may end before this returns.
void close_task(task_manager& tm, task_ptr task) {
  download_task& closing = *tm.closing.emplace_back(std::move(task));
  dt_close_task(closing, [record = &closing] { on_task_closed(record); });
}

// The service clients keep task ids, which a later task may get again.
void end_service_work(download_task& task) {
  quenzo_cancel(task);
  ignore_result(hsc_close(task));
}

// Takes the task out of the list and the tables. The rows go first, so that no reader finds them after.
task_ptr unlist_task(task_manager& tm, std::list<task_ptr>::iterator place) {
  task_ptr task = std::move(*place);
  end_service_work(*task);
  tm_delete_task_info(task->id);
  tm_delete_task_hsc_info(task->id);
  if (task->kind() == task_kind::BITTORRENT) tm_delete_bt_file_info_to_pool(task->id);
  tm.tasks.erase(place);
  if (tm.tasks.empty()) tm.update_timer.cancel();
  return task;
}

result list_task(task_manager& tm, task_ptr task, uint32_t& task_id) {
  task->id = next_task_id(tm);
  task->hsc.enabled = hsc_get_g_auto_enable_stat();
  const download_task& listed = *tm.tasks.emplace_back(std::move(task));
  if (listed.kind() == task_kind::BITTORRENT) DRAVEX_TRY(tm_add_bt_file_info_to_pool(listed));
  task_id = listed.id;
  return SUCCESS;
}

void start_update_timer(task_manager& tm) {
  if (!tm.update_timer.is_running())
    tm.update_timer.start_repeating(UPDATE_INTERVAL, handle_update_info_timeout);
}

}  // namespace

result init_task_manager() {
  if (g_task_manager) return TM_ERR_TASK_MANAGER_EXIST;
  g_task_manager.emplace();
  open_task_tables();
  dt_set_state_hooks({.state_may_change = [](download_task& /*task*/) { refresh_for_state(IMMEDIATELY); }});
  return SUCCESS;
}

void uninit_task_manager() {
  if (!g_task_manager) return;
  dt_set_state_hooks({});
  close_task_tables();
  task_manager& tm = manager();
  tm.update_timer.cancel();
  tm.state_refresh.cancel();
  // Callers that still wait are released by the loop's end.
  tm.pending.reset();
  tm.close_waiters.clear();
  std::list<task_ptr> left = std::move(tm.tasks);
  left.splice(left.end(), tm.closing);
  g_task_manager.reset();
  left.clear();
  file_info_notify_stop_finish();
}

bool tm_exists() {
  return g_task_manager.has_value();
}

bool tm_is_ticking() {
  return tm_exists() && manager().update_timer.is_running();
}

void tm_create_task(posted_call call, const task_creator& create, uint32_t& task_id) {
  if (!tm_exists()) return signal_sevent_handle(call, FAILURE);
  task_manager& tm = manager();
  if (tm.tasks.size() >= tm.max_tasks) return signal_sevent_handle(call, TM_ERR_TASK_FULL);
  if (tm.pending) return signal_sevent_handle(call, TM_ERR_OPERATION_CLASH);
  // A file that closes in the background may be the one that the new task would continue.
  if (!tm.closing.empty()) return signal_sevent_handle(call, TM_ERR_WAIT_FOR_SIGNAL);

  task_ptr created;
  const result code = guarded([&] { return create(lookup_of_others(), created); });
  if (code != SUCCESS) {
    if (!created) return signal_sevent_handle(call, code);
    // Its files must be closed before the caller may try again with the same name.
    tm.pending = pending_call{.call = call, .task = created.get(), .code = code};
    return close_task(tm, std::move(created));
  }
  signal_sevent_handle(call, list_task(tm, std::move(created), task_id));
}

result tm_start_task(uint32_t task_id) {
  if (!tm_exists()) return FAILURE;
  task_manager& tm = manager();
  std::list<task_ptr>::iterator place;
  DRAVEX_TRY(find_task(tm, task_id, place));
  download_task& task = **place;
  // A stopped task is not started again: it is deleted, and a new one continues its download.
  if (task.state != download_task_state::IDLE) return TM_ERR_TASK_IS_NOT_READY;
  DRAVEX_TRY(task.functions->start(task));
  refresh_tables(tm);
  start_update_timer(tm);
  return SUCCESS;
}

result tm_stop_task(uint32_t task_id) {
  if (!tm_exists()) return FAILURE;
  task_manager& tm = manager();
  std::list<task_ptr>::iterator place;
  DRAVEX_TRY(find_task(tm, task_id, place));
  download_task& task = **place;
  if (task.is_at_rest()) return TM_ERR_TASK_NOT_RUNNING;
  // The rows keep the last figures of a running task.
  if (task.is_active()) refresh_tables(tm);
  end_service_work(task);
  return task.functions->stop(task);
}

void tm_delete_task(posted_call call, uint32_t task_id) {
  if (!tm_exists()) return signal_sevent_handle(call, FAILURE);
  task_manager& tm = manager();
  std::list<task_ptr>::iterator place;
  if (const result code = find_task(tm, task_id, place); code != SUCCESS)
    return signal_sevent_handle(call, code);
  if (!(*place)->is_at_rest()) return signal_sevent_handle(call, TM_ERR_TASK_IS_RUNNING);
  if (tm.pending) return signal_sevent_handle(call, TM_ERR_OPERATION_CLASH);

  task_ptr task = unlist_task(tm, place);
  tm.pending = pending_call{.call = call, .task = task.get(), .stops_writes = true};
  ++tm.deleting;
  file_info_notify_stop_task();
  close_task(tm, std::move(task));
}

result tm_stop_and_delete_task(uint32_t task_id) {
  if (!tm_exists()) return FAILURE;
  task_manager& tm = manager();
  if (tm.pending) return TM_ERR_OPERATION_CLASH;
  std::list<task_ptr>::iterator place;
  DRAVEX_TRY(find_task(tm, task_id, place));
  download_task& task = **place;
  if (task.is_at_rest()) return TM_ERR_TASK_NOT_RUNNING;
  if (task.is_active()) refresh_tables(tm);
  DRAVEX_TRY(task.functions->stop(task));
  if (!task.is_at_rest()) return TM_ERR_TASK_IS_RUNNING;
  close_task(tm, unlist_task(tm, place));
  return SUCCESS;
}

void tm_wait_for_closes(posted_call call) {
  if (!tm_exists()) return signal_sevent_handle(call, SUCCESS);
  manager().close_waiters.push_back(call);
  signal_close_waiters(manager());
}

void tm_for_each_task(const std::function<void(download_task&)>& action) {
  if (!tm_exists()) return;
  for (const task_ptr& task : manager().tasks) action(*task);
}

void tm_refresh_channel_table() {
  if (tm_exists()) tm_update_task_hsc_info(manager().tasks);
}

result tm_get_all_task_id(uint32_t& count, std::span<uint32_t> task_ids) {
  if (!tm_exists()) return FAILURE;
  task_manager& tm = manager();
  std::ranges::fill(task_ids, 0);
  if (tm.tasks.empty()) return TM_ERR_NO_TASK;
  const auto listed = static_cast<uint32_t>(tm.tasks.size());
  const bool fits = task_ids.size() >= listed;
  count = listed;
  if (!fits) return TM_ERR_BUFFER_NOT_ENOUGH;
  std::ranges::transform(tm.tasks, task_ids.begin(), [](const task_ptr& task) { return task->id; });
  return SUCCESS;
}

result tm_remove_task_tmp_file(uint32_t task_id) {
  download_task* task = nullptr;
  DRAVEX_TRY(tm_get_task_by_id(task_id, task));
  if (task->state != download_task_state::STOPPED) return TM_ERR_TASK_IS_RUNNING;
  dt_remove_task_tmp_file(*task);
  return SUCCESS;
}

result tm_get_task_by_id(uint32_t task_id, download_task*& task) {
  if (!tm_exists()) return FAILURE;
  std::list<task_ptr>::iterator place;
  DRAVEX_TRY(find_task(manager(), task_id, place));
  task = place->get();
  return SUCCESS;
}

result tm_get_started_p2sp_task(uint32_t task_id, p2sp_task*& task) {
  download_task* found = nullptr;
  DRAVEX_TRY(tm_get_task_by_id(task_id, found));
  if (!is_p2sp_task(*found)) return TM_ERR_TASK_TYPE;
  if (found->state == download_task_state::IDLE) return TM_ERR_TASK_NOT_RUNNING;
  task = &as_p2sp(*found);
  return SUCCESS;
}

result tm_set_task_num(uint32_t max_tasks) {
  if (!tm_exists()) return FAILURE;
  manager().max_tasks = max_tasks;
  return SUCCESS;
}

result tm_get_task_num(uint32_t& max_tasks) {
  if (!tm_exists()) return FAILURE;
  max_tasks = manager().max_tasks;
  return SUCCESS;
}

bool tm_is_task_exist(const content_id& gcid) {
  uint32_t file_index = NO_FILE_INDEX;
  return tm_get_task_connect_manager(gcid, file_index) != nullptr;
}

bool tm_is_task_exist_by_cid(const content_id& cid) {
  return tm_exists() && std::ranges::any_of(manager().tasks, [&](const task_ptr& task) {
           return task->functions->has_cid && task->functions->has_cid(*task, cid);
         });
}

bool tm_is_task_exist_by_info_hash(const content_id& info_hash) {
  return tm_exists() && std::ranges::any_of(manager().tasks, [&](const task_ptr& task) {
           return task->functions->has_info_hash && task->functions->has_info_hash(*task, info_hash);
         });
}

connect_manager* tm_get_task_connect_manager(const content_id& gcid, uint32_t& file_index) {
  if (!tm_exists()) return nullptr;
  for (const task_ptr& task : manager().tasks) {
    if (!task->functions->find_gcid) continue;
    if (const std::optional<uint32_t> found = task->functions->find_gcid(*task, gcid)) {
      file_index = *found;
      return cm_get_sub_connect_manager(task->connections, *found);
    }
  }
  return nullptr;
}

}  // namespace dravex
