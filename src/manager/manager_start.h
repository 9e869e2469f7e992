// The manager's life on its thread: the start and stop hooks, the one-second scheduler, the lazy start of
// the engine with the manager's configuration, its restart after a critical error, and the notices to the
// host. Manager thread only, except zo_force_stop_og.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <dravex/manager_settings.h>
#include <dravex/manager_tasks.h>

#include "platform/result.h"

namespace dravex {

// What the manager lets each task connect to, once the engine runs.
inline constexpr uint32_t CONNECTIONS_PER_TASK = 128;

struct host_callbacks {
  quib_task_state_changed_callback task_state_changed = nullptr;
  quib_bt_file_status_callback bt_file_status = nullptr;
  quib_mdzarnik_callback mdzarnik = nullptr;
  ogm_network_callback network = nullptr;
};

[[nodiscard]] host_callbacks& zo_callbacks();

result zo_init(std::string_view directory);
void zo_uninit();
// Saves and stops every task and stops the scheduler; the thread stays.
void zo_clear();
void zo_scheduler();

// The engine's own stop, after the manager's thread has ended.
void zo_force_stop_og();
result zo_set_og_config();
result zo_restart_og();
result zo_stop_og_sub_step();
result zo_start_og_sub_step();
[[nodiscard]] bool zo_is_og_started();

[[nodiscard]] const std::string& zo_get_system_path();
[[nodiscard]] bool zo_is_task_auto_start();
void zo_user_set_netok(bool ok);
[[nodiscard]] bool zo_is_user_netok();

// Gives a finished file its final name, then tells the host, on the manager's thread.
int32_t zo_notify_task_state_changed(uint32_t task_id, ogm_task_info& info);

struct dt_task;

// Gives a finished file its final name now, ahead of the report that would give it. True when its row was
// saved for it, which the caller commits before the manager's thread takes any other call.
[[nodiscard]] bool zo_give_final_name(dt_task& task);
int32_t zo_notify_bt_file_state_changed(uint32_t task_id, uint32_t file_index, uint32_t status);

}  // namespace dravex
