// The manager's start and stop, its one-second scheduler and the engine's lazy start.
#include "manager/manager_start.h"

#include <chrono>

#include "manager/control_hooks.h"
#include "manager/engine_binding.h"
#include "manager/engine_wrappers.h"
#include "manager/folder_lock.h"
#include "manager/manager_loop.h"
#include "manager/mini_tasks.h"
#include "manager/row_changes.h"
#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/utilities.h"
#include "platform/asyn_frame/messages.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/text/strings.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto SCHEDULER_PERIOD = 1s;
constexpr uint32_t RESTART_INTERVAL_MS = 1000;
constexpr uint32_t CLASH_LIMIT = 64;
constexpr size_t EXTENSION_LIMIT = 15;

struct manager_state {
  std::string system_path;
  bool og_running = false;
  bool need_start_og = false;
  bool restart_pending = false;  // a restart was refused within a second of the last one
  bool task_auto_start = false;
  bool user_netok = true;  // the host's own view; the manager takes the network to be up
  msg_id scheduler_timer = NO_MESSAGE;
  msg_id do_next = NO_MESSAGE;
  uint32_t last_start_ms = 0;
  bool started_once = false;
} g_manager;

host_callbacks g_callbacks;
folder_lock g_folder_lock;

void cancel_own_messages() {
  if (g_manager.do_next != NO_MESSAGE) cancel_message_by_msgid(g_manager.do_next);
  if (g_manager.scheduler_timer != NO_MESSAGE) cancel_timer(g_manager.scheduler_timer);
  g_manager.do_next = g_manager.scheduler_timer = NO_MESSAGE;
}

void basic_stop() {
  if (g_manager.og_running) ignore_result(iog_uninit());
  g_manager.og_running = false;
  ignore_result(zo_settings_uninitialize());
}

// The final name of a finished file: without the marks of the manager, and never over a file that is there.
std::optional<std::string> final_name_of(const task_info& info) {
  const std::string stripped = zo_strip_name_marks(info.file_name);
  if (stripped.empty()) return std::nullopt;
  const size_t dot = stripped.rfind('.');
  std::string extension = dot == std::string::npos ? "" : stripped.substr(dot);
  const std::string stem = stripped.substr(0, stripped.size() - extension.size());
  if (extension.size() > EXTENSION_LIMIT) extension.resize(EXTENSION_LIMIT);
  std::string candidate = stem + extension;
  for (uint32_t k = 1; ka_file_exist(join_path(info.file_path, candidate)); ++k) {
    if (k > CLASH_LIMIT) return std::nullopt;
    candidate = std::string{stem}.append(" (").append(std::to_string(k)).append(")").append(extension);
  }
  return candidate;
}

// True when the file was renamed and its row saved, to be committed before anything else can see it: the
// file has left the name that the stored task knows, and after a kill from here to the commit the task would
// be fetched again beside its own finished file. Its row goes with it, finished state and all.
bool give_final_name(dt_task& task, ogm_task_info& info) {
  task_info& record = task.info;
  if (record.rename_done || record.is_deleted) return false;
  bool saved = false;
  // Torrent and eMule tasks are named by the engine, after what they download, and their files are there
  // under that name. An eMule link may leave the name to the creator, whose name carries the time tag.
  const bool named_by_creator = record.type == task_type::EMULE && zo_find_time_tag(record.file_name);
  if (record.is_bt() || record.type == task_type::EMULE || record.type == task_type::FINISHED_FILE) {
    record.rename_done = true;
    const auto name = named_by_creator ? final_name_of(record) : std::nullopt;
    if (name && dt_rename_task_impl(task, *name) == SUCCESS) saved = dt_save_task_to_file(task) == SUCCESS;
  } else {
    const auto name = final_name_of(record);
    if (!name || dt_rename_task_impl(task, *name) != SUCCESS) return false;
    saved = dt_save_task_to_file(task) == SUCCESS;
  }
  copy_to_field(info.file_name, record.file_name);
  info.rename_done = 0xFFFFFFFF;
  return saved;
}

}  // namespace

host_callbacks& zo_callbacks() {
  return g_callbacks;
}

const char* iog_get_version() {
  const auto call = current_engine_port().get_version;
  const char* version = call == nullptr ? nullptr : call();
  return version == nullptr ? "" : version;
}

const std::string& zo_get_system_path() {
  return g_manager.system_path;
}

bool zo_is_task_auto_start() {
  return g_manager.task_auto_start;
}

void zo_user_set_netok(bool ok) {
  g_manager.user_netok = ok;
}

bool zo_is_user_netok() {
  return g_manager.user_netok;
}

bool zo_is_og_started() {
  return g_manager.og_running;
}

result zo_init(std::string_view directory) {
  // Before anything is read or written there: a refused start leaves the directory as it found it.
  folder_lock lock;
  DRAVEX_TRY(lock.take(directory));
  // The probe goes inside the directory, never beside it. A probe found there is one that a kill left
  // behind, for nobody else starts in a directory whose lock this start holds.
  DRAVEX_TRY(ka_test_path_writable(with_separator(directory), found_probe::remove));
  g_manager = {.system_path = std::string{directory}};
  DRAVEX_TRY(zo_settings_initialize(directory));
  if (const result code = init_download_manager_module(directory); code != SUCCESS) {
    basic_stop();
    return code;
  }
  if (const result code = init_mini_task_module(); code != SUCCESS) {
    uninit_download_manager_module();
    basic_stop();
    return code;
  }
  g_manager.task_auto_start = zo_settings_get_bool(setting::TASK_AUTO_START, false);
  g_manager.scheduler_timer = start_timer(
      [](const completion& done) {
        if (done.code == TIMED_OUT) zo_scheduler();
      },
      REPEAT_FOREVER, SCHEDULER_PERIOD);
  g_manager.do_next = post_message(
      {},
      [](msg_info&, const completion& done) {
        if (done.code != TIMED_OUT || done.id != g_manager.do_next) return;
        g_manager.do_next = NO_MESSAGE;
        // The scheduler's own first run, at the time zero of its ticks.
        if (dt_load_tasks() == SUCCESS) dt_scheduler(scheduler_run::timed);
      },
      1, IMMEDIATELY);
  if (g_manager.scheduler_timer == NO_MESSAGE || g_manager.do_next == NO_MESSAGE) {
    cancel_own_messages();
    uninit_mini_task_module();
    uninit_download_manager_module();
    basic_stop();
    return FAILURE;
  }
  zo_listen_to_row_changes();
  g_folder_lock = std::move(lock);
  return SUCCESS;
}

void zo_uninit() {
  zo_stop_listening_to_row_changes();
  cancel_own_messages();
  if (const auto& hook = manager_control_hooks().remote_uninit) hook();
  g_manager.task_auto_start = false;
  uninit_mini_task_module();
  uninit_download_manager_module();
  ignore_result(zo_settings_uninitialize());
  // The last write to the directory is done.
  g_folder_lock.release();
}

void zo_clear() {
  cancel_own_messages();
  if (manager_control_hooks().tree_clear) manager_control_hooks().tree_clear();
  dt_clear();
  mini_clear();
}

void zo_scheduler() {
  if (g_manager.og_running) {
    const result critical = iog_check_critical_error();
    if (critical == NETWORK_DOWN || critical == NETWORK_LOST) {
      mini_clear();
      ignore_result(zo_stop_og_sub_step());
      if (critical == NETWORK_DOWN) g_manager.need_start_og = true;
      if (critical == NETWORK_LOST) dt_stop_all_waiting_tasks();
    } else if (critical != SUCCESS && critical != NOT_IMPLEMENT) {
      ignore_result(zo_restart_og());
    }
  } else if (g_manager.restart_pending) {
    // The last restart came too soon after the one before; this tick is a second later.
    ignore_result(zo_start_og_sub_step());
  }
  dt_scheduler(scheduler_run::timed);
  if (manager_control_hooks().tree_scheduler) manager_control_hooks().tree_scheduler();
}

bool zo_is_og_running() {
  if (g_manager.og_running && iog_check_running() != static_cast<result>(1)) {
    if (zo_restart_og() != SUCCESS) g_manager.og_running = false;
  }
  return g_manager.og_running;
}

result zo_start_og() {
  g_manager.need_start_og = false;
  if (const result code = iog_init(0u); code != SUCCESS && code != ALREADY_OG_INIT) return code;
  if (!g_manager.system_path.empty()) {
    const result code = iog_set_download_record_file_path(
        g_manager.system_path.c_str(), static_cast<uint32_t>(g_manager.system_path.size()));
    if (code != SUCCESS && code != NOT_IMPLEMENT) {
      ignore_result(iog_uninit());
      return code;
    }
  }
  DRAVEX_TRY(zo_set_og_config());
  g_manager.og_running = true;
  const result code = iog_auto_hsc_sw(0u);
  return code == NOT_IMPLEMENT ? SUCCESS : code;
}

result zo_set_og_config() {
  if (const result code = iog_set_seed_switch_type(OG_NAMES_IN_UTF8);
      code != SUCCESS && code != NOT_IMPLEMENT)
    return code;
  DRAVEX_TRY(iog_set_max_tasks(
      static_cast<uint32_t>(zo_settings_get_int(setting::MAX_RUNNING_TASKS, DEFAULT_MAX_RUNNING_TASKS))));
  ignore_result(iog_set_limit_speed(
      static_cast<uint32_t>(zo_settings_get_int(setting::DOWNLOAD_SPEED_LIMIT, NO_SPEED_LIMIT)),
      static_cast<uint32_t>(NO_SPEED_LIMIT)));
  return iog_set_max_task_connection(CONNECTIONS_PER_TASK);
}

void zo_force_stop_og() {
  const auto uninit = current_engine_port().uninit;
  if (uninit != nullptr) ignore_result(static_cast<result>(uninit()));
  g_manager.og_running = false;
}

result zo_stop_og_sub_step() {
  DRAVEX_TRY(dt_clear_running_tasks_before_restart_og());
  if (g_manager.og_running) ignore_result(iog_uninit());
  g_manager.og_running = false;
  return SUCCESS;
}

result zo_restart_og() {
  const result critical = iog_check_critical_error();
  DRAVEX_TRY(zo_stop_og_sub_step());
  if (critical == ENGINE_GONE) {
    mini_clear();
    return NOT_IMPLEMENT;
  }
  return zo_start_og_sub_step();
}

result zo_start_og_sub_step() {
  const uint32_t now = ka_monotonic_ms();
  if (g_manager.started_once && (static_cast<int32_t>(now - g_manager.last_start_ms) < 1 ||
                                 now - g_manager.last_start_ms < RESTART_INTERVAL_MS)) {
    g_manager.restart_pending = true;
    return OG_RESTART_CRASH;
  }
  g_manager.started_once = true;
  g_manager.last_start_ms = now;
  g_manager.restart_pending = false;
  // No pause before the start: a stop of the core returns once its loop has ended and its files are closed.
  DRAVEX_TRY(zo_start_og());
  return dt_restart_tasks();
}

bool zo_give_final_name(dt_task& task) {
  ogm_task_info unused{};
  return give_final_name(task, unused);
}

int32_t zo_notify_task_state_changed(uint32_t task_id, ogm_task_info& info) {
  if (info.state == OGM_STATE_SUCCESS && info.type != OGM_TASK_PICKCODE) {
    dt_task* task = dt_get_task_from_map(task_id);
    if (task != nullptr && give_final_name(*task, info)) {
      // The name on disk before the store says it.
      ignore_result(ka_sync_parent_dir(join_path(task->info.file_path, ".")));
      ignore_result(dt_commit_tasks());
    }
  }
  if (g_callbacks.task_state_changed == nullptr) return 0;
  std::string shown{field_text(info.file_name)};
  if (const auto tag = zo_find_time_tag(shown)) shown.erase(tag->first, tag->second);
  copy_to_field(info.file_name, shown);
  return g_callbacks.task_state_changed(task_id, &info);
}

int32_t zo_notify_bt_file_state_changed(uint32_t task_id, uint32_t file_index, uint32_t status) {
  return g_callbacks.bt_file_status == nullptr ? 0 : g_callbacks.bt_file_status(task_id, file_index, status);
}

}  // namespace dravex
