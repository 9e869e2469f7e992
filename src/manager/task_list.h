// The task list: every task of the manager, the indexes over them (by identifier, by eigenvalue, by file
// name), the order in which waiting tasks start, and the sixteen-slot table of running tasks. Manager thread
// only, except the running table and the counters, which host threads read through the functions marked so.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <dravex/manager_tasks.h>

#include "manager/task.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t RUNNING_SLOTS = 16;
inline constexpr size_t ORDER_LIST_LIMIT = 65535;
inline constexpr uint32_t DEFAULT_VOD_CACHE_KIB = 2072576;

// The eigenvalue maps: which tasks count as the same download.
enum class eigen_map : uint8_t { URL, BT, TCID, MIRVO, FILE, NONE };
[[nodiscard]] eigen_map eigen_map_of(task_type type);

struct running_slot {
  ogm_running_status status{};
  uint32_t task_id = 0;  // 0: free
  uint32_t engine_id = 0;
  uint32_t change_counter = 0;
};
using running_table = std::array<running_slot, RUNNING_SLOTS>;

struct task_list {
  std::map<uint32_t, std::unique_ptr<dt_task>> tasks;
  std::array<std::map<eigenvalue, uint32_t>, 5> eigenvalues;
  std::map<uint32_t, uint32_t> file_names;  // file-name eigenvalue to task
  std::list<uint32_t> order;
  bool order_changed = false;
  uint32_t max_running = 5;
  uint32_t total_task_num = 0;  // the identifier counter
  bool running_tasks_loaded = false;
  bool running_tasks_changed = false;
  std::atomic<bool> locked = false;  // while the store is loaded; read by host threads too
  bool have_dead_task = false;
  bool no_waiting_task = false;  // no waiting task is known
  bool all_saved = true;
  bool have_waiting_stop = false;
  bool have_task_failed = false;
  bool need_sync_db = false;
  uint32_t vod_task_num = 0;
  uint32_t running_vod_task_num = 0;
  uint32_t used_vod_cache_kib = 0;
  uint32_t vod_cache_kib = DEFAULT_VOD_CACHE_KIB;
  uint32_t no_disk_vod_task_num = 0;

  // Read by host threads.
  std::mutex running_lock;
  running_table running;
  std::atomic<uint32_t> running_task_num = 0;
  std::atomic<uint32_t> waiting_task_num = 0;
  std::atomic<uint32_t> failed_task_num = 0;
  std::atomic<uint64_t> downloading_file_size = 0;
  std::atomic<uint64_t> downloading_size = 0;
};

[[nodiscard]] task_list& dt_mgr();
// Empties the list and its indexes, keeping nothing.
void dt_reset_list();

[[nodiscard]] dt_task* dt_get_task_from_map(uint32_t task_id);

// The task, while the list is not loading: OGM_BUSY while it loads, INVALID_TASK_ID when there is none.
result dt_find_task(uint32_t task_id, dt_task*& task);

// Runs `body` on the task that dt_find_task finds, or answers why there is none.
template <typename Body>
result dt_with_task(uint32_t task_id, Body body) {
  dt_task* task = nullptr;
  DRAVEX_TRY(dt_find_task(task_id, task));
  return body(*task);
}
result dt_add_task_to_map(std::unique_ptr<dt_task> task);
std::unique_ptr<dt_task> dt_remove_task_from_map(uint32_t task_id);

// Duplicate detection, by the map of the task's type.
[[nodiscard]] bool dt_is_task_exist(task_type type, const eigenvalue& key, uint32_t* task_id = nullptr);
result dt_add_task_eigenvalue(const dt_task& task);
void dt_remove_task_eigenvalue(const dt_task& task);

// A finished file's name may be taken again, so success does not register.
result dt_add_file_name_eigenvalue(uint32_t value, uint32_t task_id, dt_task_state state);
void dt_remove_file_name_eigenvalue(uint32_t value);
[[nodiscard]] bool dt_is_file_exist(uint32_t value);

// The order list, oldest first. A full list drops its oldest failed, else paused, else waiting task.
result dt_add_task_to_order_list(dt_task& task);
result dt_remove_task_from_order_list(uint32_t task_id);
result dt_pri_level_up_impl(uint32_t task_id, uint32_t places);
result dt_pri_level_down_impl(uint32_t task_id, uint32_t places);

// The running table. The readers run on any thread.
result dt_add_running_task(dt_task& task);
result dt_remove_running_task(uint32_t task_id);
result dt_get_running_task(uint32_t task_id, ogm_running_status& status);
result dt_get_running_og_task_id(uint32_t task_id, uint32_t& engine_id);
[[nodiscard]] uint32_t dt_get_download_speed();
[[nodiscard]] uint32_t dt_get_upload_speed();
[[nodiscard]] bool dt_is_running_task_full();
[[nodiscard]] running_table dt_copy_running_table();

void dt_set_max_running_task(uint32_t count);
void dt_stop_over_running_task();

[[nodiscard]] uint32_t dt_create_task_id();
void dt_decrease_task_id();

// State and fields, with the marks for the next save and report.
[[nodiscard]] dt_task_state dt_get_task_state(const dt_task& task);  // DELETED for a deleted task
void dt_set_task_state(dt_task& task, dt_task_state state);
void dt_set_task_change(dt_task& task, uint32_t bits);
void dt_set_task_file_size(dt_task& task, uint64_t size);
void dt_set_task_downloaded_size(dt_task& task, uint64_t size, bool mark);
void dt_set_task_start_time(dt_task& task, uint32_t time);
void dt_set_task_finish_time(dt_task& task, uint32_t time);
void dt_set_task_failed_code(dt_task& task, uint32_t code);

// Asks for the scheduler to run soon.
void dt_post_next();

}  // namespace dravex
