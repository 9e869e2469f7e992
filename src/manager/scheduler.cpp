// The scheduler of the task list: it follows the running tasks in the engine, finishes them, starts waiting
// ones in order up to the limit, and saves and reports the changes.
#include <algorithm>
#include <set>
#include <string>

#include "manager/control_hooks.h"
#include "manager/engine_binding.h"
#include "manager/engine_wrappers.h"
#include "manager/manager_start.h"
#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_kinds.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/task_store.h"
#include "platform/asyn_frame/messages.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr uint32_t SAVE_EVERY = 3;
constexpr uint32_t SYNC_ANYWAY_EVERY = 3600;
constexpr uint32_t DOWNLOADED_MARK_EVERY = 180;
constexpr uint32_t DISK_SIZE_EVERY = 5;
constexpr uint32_t STORE_WRITE_INTERVAL_MS = 1000;
constexpr uint32_t NAMING_RETRY_EVERY = 30;

struct scheduler_state {
  uint32_t count = 0;
  bool in_run = false;
  uint32_t update_ticks = 0;
  uint32_t last_store_write_ms = 0;
  bool store_written = false;
  msg_id pending_next = NO_MESSAGE;
  std::vector<uint32_t> finished;    // tasks that succeeded in this run, to be named in it
  bool commit_owed = false;          // rows saved in this run, committed together at its end
  std::set<std::string> renamed_in;  // folders of the files named in this run, synced before that commit
} g_scheduler;

// Failures that pass with time: a dropped connection, a server that is away.
bool dt_can_failed_task_restart(const dt_task& task) {
  const task_info& info = task.info;
  if (info.state != dt_task_state::FAILED || info.is_deleted || info.is_vod) return false;
  const uint32_t code = info.fail_code;
  if (code == STATUS_CANNOT_CORRECT || code == STATUS_WENT_IDLE || static_cast<int32_t>(code) < 0 ||
      code == BT_ERR_METADATA_FAILED)
    return true;
  if (!info.is_bt() || code == SUCCESS) return false;
  if (code == BT_ERR_TASK_FAILED) return true;
  if (info.sub_files.empty()) return info.type == task_type::MAGNET;
  return std::ranges::any_of(info.sub_files, [](const sub_file& file) {
    return file.fail_code == STATUS_CANNOT_CORRECT || file.fail_code == STATUS_HUB_QUERY_FAILED ||
           file.fail_code == BT_ERR_BLOCK_KEEPS_FAILING || file.fail_code == BT_ERR_SUB_FILE_SLOW;
  });
}

void take_engine_name(dt_task& task) {
  if (task.info.is_bt()) return;
  std::string name(512, '\0');
  uint32_t size = static_cast<uint32_t>(name.size());
  if (task.info.type == task_type::PICKCODE) {
    if (call_hook(manager_control_hooks().pickcode_task_get_file_name, task.inner_id, name) != SUCCESS)
      return;
  } else {
    if (iog_get_task_file_name(task.inner_id, name.data(), &size) != SUCCESS) return;
    name.resize(std::min<size_t>(size, name.find('\0')));
  }
  // The engine names a download without its temporary suffix already; what ends so now is the file's name.
  if (!name.empty() && name != task.info.file_name && dt_set_task_name(task, name) != SUCCESS) return;
  if (!task.info.correct_filename || !task.info.have_name) {
    task.info.correct_filename = true;
    dt_set_task_change(task, change::NAME);
  }
}

void take_engine_tcid(dt_task& task) {
  if (task.info.type != task_type::URL || task.info.have_tcid) return;
  content_id tcid{};
  if (iog_get_task_tcid(task.inner_id, tcid.data()) != SUCCESS) return;
  task.info.tcid = tcid;
  task.info.have_tcid = true;
  ignore_result(dt_save_task_tcid_to_file(task.info.task_id, tcid));
}

// The selected files of a running torrent task: their progress from the engine, and each change of state to
// the host.
void dt_update_bt_sub_file_info(dt_task& task) {
  for (sub_file& file : task.info.sub_files) {
    if (file.status == 2 || file.status == 3) continue;
    bt_file_info_for_user engine{};
    if (iog_get_bt_file_info(task.inner_id, uint32_t{file.index}, &engine) != SUCCESS || engine.status == 0)
      continue;
    bool changed = engine.file_size != file.size || engine.downloaded_size != file.downloaded;
    file.size = engine.file_size;
    file.downloaded = engine.downloaded_size;
    if (engine.status != file.status) {
      file.status = static_cast<uint16_t>(engine.status);
      if (engine.status == 3) file.fail_code = engine.error_code;
      ignore_result(result{static_cast<uint32_t>(
          zo_notify_bt_file_state_changed(task.info.task_id, file.index, file.status))});
      changed = true;
      if (file.status == 2 || file.status == 3) dt_mgr().need_sync_db = true;
    }
    if (changed) ignore_result(dt_set_task_bt_sub_file_to_file(task.info.task_id, file));
  }
}

// The totals of one pass over the running table.
struct running_totals {
  uint64_t file_size = 0;
  uint64_t downloaded = 0;
  bool size_learnt = false;  // a task's first size was written to the store's file
};

// The engine's row of a running task, or of its pick-code task.
bool read_engine_row(const dt_task& task, uint32_t engine_id, og_task_info& row) {
  const result read = task.info.type == task_type::PICKCODE
                          ? call_hook(manager_control_hooks().pickcode_task_get_info, engine_id, row)
                          : iog_get_task_info(engine_id, &row);
  return read == SUCCESS;
}

void copy_progress(running_slot& slot, dt_task& task, const og_task_info& row) {
  slot.status.download_speed = row.speed;
  slot.status.upload_speed = row.upload_speed;
  slot.status.connections = row.working_server_pipes + row.working_peer_pipes;
  slot.status.connecting = row.connecting_server_pipes + row.connecting_peer_pipes;
  if (row.downloaded_size != slot.status.downloaded_size) {
    slot.status.downloaded_size = row.downloaded_size;
    slot.change_counter = (slot.change_counter + 1) % DOWNLOADED_MARK_EVERY;
    dt_set_task_downloaded_size(task, row.downloaded_size, slot.change_counter == 0);
  }
  slot.status.file_size = row.file_size;
}

// The size that a whole file left by a kill is checked against must be in the file before the data can be
// whole: it is written at once the first time it is known.
void learn_size(dt_task& task, const og_task_info& row, running_totals& totals) {
  if (row.file_size == 0 || row.file_size == task.info.file_size) return;
  const bool first_size = task.info.file_size == 0;
  dt_set_task_file_size(task, row.file_size);
  if (first_size && dt_save_task_to_file(task) == SUCCESS) totals.size_learnt = true;
}

// A task that finds its file finished on disk succeeds without creating one, so success counts as well.
void learn_names(dt_task& task, const og_task_info& row) {
  if (row.file_state != OG_FILE_CREATED && row.state != OG_TASK_SUCCESS) return;
  if (!task.info.correct_filename) take_engine_name(task);
  take_engine_tcid(task);
}

// The engine writes a magnet task's torrent to its seed path once it has it; from then on the task is a
// torrent task with files.
void learn_torrent(running_slot& slot, dt_task& task) {
  if (task.info.type != task_type::MAGNET || task.info.correct_filename ||
      !ka_file_exist(task.info.seed_path) || dt_bt_magnet_task_get_seed_info(task) != SUCCESS)
    return;
  slot.status.file_size = task.info.file_size;
  ignore_result(dt_update_bt_magnet_task_info_to_file(task));
}

// What the data file holds on disk: looked at now and then while the engine has not created the file.
void learn_disk_size(dt_task& task, const og_task_info& row) {
  ++g_scheduler.update_ticks;
  if (row.file_state == OG_FILE_NOT_CREATED && row.state == OG_TASK_RUNNING &&
      g_scheduler.update_ticks % DISK_SIZE_EVERY == 0 && !task.info.is_bt()) {
    uint64_t size = 0;
    uint32_t modified = 0;
    if (ka_get_file_size_and_modified_time(join_path(task.info.file_path, task.info.file_name) + ".tud", size,
                                           modified) == SUCCESS)
      task.info.disk_size = size;
  } else if (row.file_state == OG_FILE_CREATED) {
    task.info.disk_size = row.file_size;
  }
}

// A task that the engine has ended is marked for the clearing step, and a success for naming in this run.
void settle_end(task_list& list, running_slot& slot, dt_task& task, const og_task_info& row) {
  if (row.state == OG_TASK_FAILED && slot.status.state != OGM_STATE_FAILED) {
    list.have_dead_task = true;
    slot.status.state = OGM_STATE_FAILED;
    dt_set_task_failed_code(task, row.error_code);
    dt_set_task_state(task, dt_task_state::FAILED);
    list.need_sync_db = true;
  } else if (row.state == OG_TASK_SUCCESS && slot.status.state != OGM_STATE_SUCCESS) {
    list.have_dead_task = true;
    slot.status.state = OGM_STATE_SUCCESS;
    dt_set_task_downloaded_size(task, row.file_size, true);
    dt_set_task_state(task, dt_task_state::SUCCESS);
    list.need_sync_db = true;
    g_scheduler.finished.push_back(task.info.task_id);
  }
}

// The host reads the running table under its lock; a slot that changed hands meanwhile keeps its new task.
void publish_running_table(task_list& list, const running_table& table) {
  const std::scoped_lock held{list.running_lock};
  for (size_t i = 0; i < RUNNING_SLOTS; ++i)
    if (list.running[i].task_id == table[i].task_id) list.running[i] = table[i];
}

void update_torrent_files(const running_table& table) {
  for (const running_slot& slot : table) {
    dt_task* task = slot.task_id == 0 ? nullptr : dt_get_task_from_map(slot.task_id);
    if (task != nullptr && task->info.is_bt() &&
        (task->info.type == task_type::BT || task->info.correct_filename))
      dt_update_bt_sub_file_info(*task);
  }
}

result dt_update_running_task() {
  task_list& list = dt_mgr();
  if (list.running_task_num == 0) return SUCCESS;
  running_table table = dt_copy_running_table();
  running_totals totals;
  for (running_slot& slot : table) {
    if (slot.task_id == 0 || slot.engine_id == 0) continue;
    dt_task* task = dt_get_task_from_map(slot.task_id);
    og_task_info row{};
    if (task == nullptr || !read_engine_row(*task, slot.engine_id, row)) continue;
    copy_progress(slot, *task, row);
    learn_size(*task, row, totals);
    learn_names(*task, row);
    totals.file_size += row.file_size;
    totals.downloaded += row.downloaded_size;
    learn_torrent(slot, *task);
    learn_disk_size(*task, row);
    settle_end(list, slot, *task, row);
  }
  list.downloading_file_size = totals.file_size;
  list.downloading_size = totals.downloaded;
  if (totals.size_learnt) g_scheduler.commit_owed = true;
  publish_running_table(list, table);
  update_torrent_files(table);
  return SUCCESS;
}

result dt_clear_dead_task() {
  task_list& list = dt_mgr();
  if (!list.have_dead_task && !list.have_waiting_stop) return SUCCESS;
  for (const running_slot& slot : dt_copy_running_table()) {
    if (slot.task_id == 0 || slot.engine_id == 0) continue;
    dt_task* task = dt_get_task_from_map(slot.task_id);
    if (task == nullptr) continue;
    const bool finished = slot.status.state == OGM_STATE_SUCCESS || slot.status.state == OGM_STATE_FAILED;
    if (!finished && !task->stop_requested) continue;
    dt_leave_engine(*task);
    if (slot.status.state == OGM_STATE_SUCCESS) ignore_result(dt_remove_task_from_order_list(slot.task_id));
    if (task->stop_requested) {
      if (slot.status.state == OGM_STATE_RUNNING) dt_set_task_state(*task, dt_task_state::PAUSED);
      task->stop_requested = false;
    }
    if (slot.status.state == OGM_STATE_FAILED && dt_can_failed_task_restart(*task) &&
        zo_settings_get_bool(setting::FAILED_TASK_RESTART, false))
      list.have_task_failed = true;
    if (task->info.check_data && task->info.is_vod) ignore_result(dt_destroy_task_impl(slot.task_id, true));
  }
  list.have_dead_task = list.have_waiting_stop = false;
  return SUCCESS;
}

void dt_start_next_task() {
  task_list& list = dt_mgr();
  if (list.no_waiting_task && !list.have_task_failed) return;
  if (dt_is_running_task_full()) return;
  if (!list.no_waiting_task) {
    bool reached_end = true;
    // A start may fail the task and change the list, so the walk goes by a copy.
    const std::vector<uint32_t> order{list.order.begin(), list.order.end()};
    for (const uint32_t id : order) {
      dt_task* task = dt_get_task_from_map(id);
      if (task == nullptr || task->info.is_deleted || task->info.state != dt_task_state::WAITING) continue;
      if (dt_is_running_task_full()) {
        reached_end = false;
        break;
      }
      // A task that the engine would not take now, or that failed to start, ends this pass; the next one
      // goes on from there.
      if (dt_start_task_impl(*task) == START_REFUSED || task->inner_id == 0) {
        reached_end = false;
        break;
      }
    }
    if (reached_end) list.no_waiting_task = true;
  }
  if (list.have_task_failed) {
    const std::vector<uint32_t> order{list.order.rbegin(), list.order.rend()};
    for (const uint32_t id : order) {
      dt_task* task = dt_get_task_from_map(id);
      if (task == nullptr || !dt_can_failed_task_restart(*task) || dt_is_running_task_full()) continue;
      ignore_result(dt_remove_task_from_order_list(id));
      ignore_result(dt_add_task_to_order_list(*task));
      ignore_result(dt_start_task_impl(*task));
    }
    list.have_task_failed = false;
  }
}

result dt_save_order_list() {
  task_list& list = dt_mgr();
  if (!list.order_changed) return SUCCESS;
  const std::vector<uint32_t> ids{list.order.begin(), list.order.end()};
  DRAVEX_TRY(dt_save_order_list_to_file(ids));
  list.order_changed = false;
  return SUCCESS;
}

result dt_save_running_tasks(bool clear) {
  task_list& list = dt_mgr();
  if (!zo_is_og_started()) return SUCCESS;
  if (list.running_tasks_changed) {
    running_list ids{};
    size_t next = 0;
    for (const running_slot& slot : dt_copy_running_table()) {
      const dt_task* task = dt_get_task_from_map(slot.task_id);
      if (slot.task_id != 0 && task != nullptr && !task->info.is_vod) ids[next++] = slot.task_id;
    }
    DRAVEX_TRY(dt_save_running_tasks_to_file(ids));
    list.running_tasks_changed = false;
  }
  if (clear) list.running_tasks_loaded = false;
  return SUCCESS;
}

// Video-on-demand tasks that are not in the engine and whose download mode has run out may go; while the
// cache is over its size, the one started first goes, one a run.
void dt_clear_vod_cache_impl() {
  task_list& list = dt_mgr();
  if (list.vod_task_num == 0 || list.used_vod_cache_kib <= list.vod_cache_kib) return;
  const uint32_t now = ka_time();
  const dt_task* oldest = nullptr;
  for (const auto& [id, task] : list.tasks) {
    if (!task->info.is_vod || task->inner_id != 0) continue;
    const bool mode_in_force =
        task->vod_download_mode != 0 && now - task->vod_mode_set_time <= task->vod_mode_duration;
    if (mode_in_force) continue;
    if (oldest == nullptr || task->info.start_time < oldest->info.start_time) oldest = task.get();
  }
  if (oldest != nullptr) ignore_result(dt_destroy_task_impl(oldest->info.task_id, true));
}

}  // namespace

result dt_save_tasks() {
  task_list& list = dt_mgr();
  if (list.all_saved) return SUCCESS;
  ignore_result(dt_backup_file());
  result first_failure = SUCCESS;
  for (auto& [id, task] : list.tasks) {
    if (task->change_flags != 0) {
      const result code = dt_save_task_to_file(*task);
      if (first_failure == SUCCESS) first_failure = code;
    }
    if ((task->notify_flags & (change::STATE | change::NAME | change::FILE_SIZE)) != 0) {
      task->notify_flags = 0;
      ogm_task_info info{};
      if (fill_task_info(*task, info, true) == SUCCESS)
        ignore_result(result{static_cast<uint32_t>(zo_notify_task_state_changed(id, info))});
    }
  }
  list.all_saved = first_failure == SUCCESS;
  return first_failure;
}

namespace {

result note_store_saved(result code) {
  task_list& list = dt_mgr();
  if (code == SUCCESS) {
    list.need_sync_db = false;
    g_scheduler.last_store_write_ms = ka_monotonic_ms();
    g_scheduler.store_written = true;
  }
  return code;
}

}  // namespace

// The changes reach the journal before this answers; the whole file follows from the store's writer.
result dt_force_save_now() {
  DRAVEX_TRY(dt_commit_tasks());
  return note_store_saved(dt_start_store_write());
}

result dt_stop_the_latest_task() {
  task_list& list = dt_mgr();
  dt_task* latest = nullptr;
  uint32_t slot_state = OGM_STATE_RUNNING;
  for (const running_slot& slot : dt_copy_running_table()) {
    dt_task* task = slot.task_id == 0 ? nullptr : dt_get_task_from_map(slot.task_id);
    // A tie keeps the first slot; a task without a start time is never chosen.
    if (task == nullptr || task->info.start_time == 0 ||
        (latest != nullptr && task->info.start_time <= latest->info.start_time))
      continue;
    latest = task;
    slot_state = slot.status.state;
  }
  if (latest == nullptr) return SUCCESS;
  const uint32_t id = latest->info.task_id;
  dt_leave_engine(*latest);
  if (slot_state == OGM_STATE_RUNNING) dt_set_task_state(*latest, dt_task_state::WAITING);
  if (slot_state == OGM_STATE_SUCCESS) ignore_result(dt_remove_task_from_order_list(id));
  latest->stop_requested = false;
  if (slot_state == OGM_STATE_FAILED && latest->info.fail_code == STATUS_WENT_IDLE &&
      zo_settings_get_bool(setting::FAILED_TASK_RESTART, false))
    list.have_task_failed = true;
  if (latest->info.is_vod && latest->info.check_data) ignore_result(dt_destroy_task_impl(id, true));
  return SUCCESS;
}

result dt_commit_tasks() {
  DRAVEX_TRY(dt_save_order_list());
  return dt_commit_store_changes();
}

result dt_load_running_tasks() {
  task_list& list = dt_mgr();
  if (const auto stored = dt_get_running_tasks_from_file()) {
    for (const uint32_t id : *stored) {
      dt_task* task = id == 0 ? nullptr : dt_get_task_from_map(id);
      // Deleted, finished or already running tasks stay as they are.
      if (task == nullptr || task->info.is_deleted || task->info.state == dt_task_state::SUCCESS ||
          task->info.state == dt_task_state::RUNNING)
        continue;
      ignore_result(dt_start_task_impl(*task));
    }
  }
  list.running_tasks_loaded = true;
  return SUCCESS;
}

result dt_stop_tasks() {
  for (const running_slot& slot : dt_copy_running_table()) {
    dt_task* task = slot.task_id == 0 ? nullptr : dt_get_task_from_map(slot.task_id);
    if (task == nullptr) continue;
    ignore_result(dt_stop_task_impl(*task));
    if (task->info.is_vod && task->info.check_data) ignore_result(dt_destroy_task_impl(slot.task_id, true));
  }
  return SUCCESS;
}

result dt_clear_running_tasks_before_restart_og() {
  dt_mgr().locked = false;
  ignore_result(dt_save_running_tasks(true));
  ignore_result(dt_save_order_list());
  ignore_result(dt_stop_tasks());
  return dt_save_tasks();
}

result dt_restart_tasks() {
  if (dt_mgr().locked) return OGM_BUSY;
  DRAVEX_TRY(dt_load_running_tasks());
  return dt_save_tasks();
}

void dt_stop_all_waiting_tasks() {
  task_list& list = dt_mgr();
  if (list.no_waiting_task) return;
  const std::vector<uint32_t> order{list.order.begin(), list.order.end()};
  for (const uint32_t id : order) {
    dt_task* task = dt_get_task_from_map(id);
    if (task == nullptr || task->info.is_deleted || task->info.state != dt_task_state::WAITING) continue;
    ignore_result(dt_stop_task_impl(*task));
    if (task->info.is_vod && task->info.check_data) ignore_result(dt_destroy_task_impl(id, true));
  }
  list.no_waiting_task = true;
}

void dt_clear() {
  task_list& list = dt_mgr();
  list.locked = false;
  ignore_result(dt_save_running_tasks(true));
  ignore_result(dt_save_order_list());
  ignore_result(dt_stop_tasks());
  ignore_result(dt_save_tasks());
  ignore_result(dt_close_task_file(true));
  dt_reset_list();
}

namespace {

// A finished file takes its final name in the run that sees it finish, once the engine has let it go; the
// host hears of it with the next save.
void name_finished_files() {
  for (const uint32_t id : std::exchange(g_scheduler.finished, {})) {
    dt_task* task = dt_get_task_from_map(id);
    if (task != nullptr && task->info.state == dt_task_state::SUCCESS &&
        task->info.type != task_type::PICKCODE && zo_give_final_name(*task)) {
      g_scheduler.commit_owed = true;
      g_scheduler.renamed_in.insert(task->info.file_path);
    }
  }
}

// The store is about to say that the files have their final names: the names must be on disk first, or
// after a power cut the task would be finished under a name that no file has.
void sync_renamed_folders() {
  for (const std::string& folder : std::exchange(g_scheduler.renamed_in, {}))
    ignore_result(ka_sync_parent_dir(join_path(folder, ".")));
}

// The rules that count the timed runs: the periodic naming retry, the saves and the host's reports.
void on_timed_run(task_list& list) {
  const uint32_t run = g_scheduler.count++;
  // A finished file that could not be given its final name, at its end, after a load or a recovery, is
  // tried again now and then; the next save pass names it and tells the host.
  if (run % NAMING_RETRY_EVERY == 0) {
    for (auto& [id, task] : list.tasks) {
      if (task->info.state != dt_task_state::SUCCESS || task->info.rename_done || task->info.is_deleted)
        continue;
      task->notify_flags |= change::NAME;
      list.all_saved = false;
    }
  }
  if (run % SAVE_EVERY == 0) {
    ignore_result(dt_save_running_tasks(false));
    ignore_result(dt_save_order_list());
    ignore_result(dt_save_tasks());
    // Every operation makes the scheduler run, but the file is written at most once a second.
    const bool due = !g_scheduler.store_written ||
                     ka_monotonic_ms() - g_scheduler.last_store_write_ms >= STORE_WRITE_INTERVAL_MS;
    if ((list.need_sync_db && due) || run % SYNC_ANYWAY_EVERY == 0) {
      // A file that holds it all already, as the empty store at its first start, is not written again.
      if (dt_is_store_written_whole()) {
        list.need_sync_db = false;
      } else {
        ignore_result(note_store_saved(dt_sync_store()));
      }
    }
  }
}

}  // namespace

void dt_scheduler(scheduler_run kind) {
  task_list& list = dt_mgr();
  if (list.locked || g_scheduler.in_run || !dt_is_task_file_open()) return;
  g_scheduler.in_run = true;
  ignore_result(dt_update_running_task());
  ignore_result(dt_clear_dead_task());
  // A size learnt in this run proves a finished file whole after a kill, so it is stored before the file
  // leaves the name that the stored task knows.
  if (!g_scheduler.finished.empty() && std::exchange(g_scheduler.commit_owed, false))
    ignore_result(dt_commit_tasks());
  name_finished_files();
  if (zo_is_task_auto_start() && !list.running_tasks_loaded) ignore_result(dt_load_running_tasks());
  dt_start_next_task();
  // One sync for the sizes and names that this run learnt: no call of another thread runs before it, and the
  // tasks started above go on meanwhile.
  if (std::exchange(g_scheduler.commit_owed, false)) {
    sync_renamed_folders();
    ignore_result(dt_commit_tasks());
  }
  if (kind == scheduler_run::timed) on_timed_run(list);
  dt_clear_vod_cache_impl();
  g_scheduler.in_run = false;
}

void dt_post_next() {
  if (g_scheduler.pending_next != NO_MESSAGE) cancel_message_by_msgid(g_scheduler.pending_next);
  g_scheduler.pending_next = post_message(
      {},
      [](msg_info&, const completion& done) {
        if (done.code != TIMED_OUT || done.id != g_scheduler.pending_next) return;
        g_scheduler.pending_next = NO_MESSAGE;
        dt_scheduler();
      },
      1, IMMEDIATELY);
}

void dt_reset_scheduler() {
  if (g_scheduler.pending_next != NO_MESSAGE) cancel_message_by_msgid(g_scheduler.pending_next);
  g_scheduler = {};
}

}  // namespace dravex
