// The task list's operations, as the host interface and the control interfaces call them. Each runs on the
// manager's thread and answers OGM_BUSY while the list is loading and INVALID_TASK_ID for an unknown task.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dravex/manager_tasks.h>

#include "manager/task_kinds.h"
#include "platform/result.h"

namespace dravex {

// The module: the list, and the store of the working directory.
result init_download_manager_module(std::string_view directory);
void uninit_download_manager_module();
// Fills the list from the store, trying twice. A store that still does not load is put aside and an empty
// one takes its place; only a failure to make that one becomes the manager's critical error.
result dt_load_tasks();
// Saves the lists and the changed tasks, takes every running task out of the engine and writes the store.
void dt_clear();
// One run of the scheduler: progress, finished tasks, starts, saves, reports. The saves and reports come on
// every third timed run alone, so that runs out of turn never change when a host hears of a task.
enum class scheduler_run { timed, out_of_turn };
void dt_scheduler(scheduler_run kind = scheduler_run::out_of_turn);
result dt_force_save_now();
// Puts the list's changes on disk at once, the order of the waiting tasks with it: a host that is told a
// task was made or destroyed must find it so after a kill. The store's journal takes them; the timed save
// writes the whole file later.
result dt_commit_tasks();
// Saves the changed tasks and reports them to the host.
result dt_save_tasks();
void dt_reset_scheduler();
// Makes room for a forced start: the running task started last leaves the engine and waits again.
result dt_stop_the_latest_task();

// Around a restart of the engine.
result dt_clear_running_tasks_before_restart_og();
result dt_restart_tasks();
void dt_stop_all_waiting_tasks();

// Creation. The host's records are copied: nothing is written into the caller's memory but the results.
// Each answers once its task is in the store's file; when that write fails the task is taken back.
result dt_create_task(const ogm_create_task_param& param, uint32_t& task_id);
// The two halves of a creation, for calls that share one save: the task in the list, then the answer once
// the outcome of the save is known.
result dt_stage_create_task(const ogm_create_task_param& param, uint32_t& task_id);
result dt_settle_create_task(result staged, result saved, uint32_t& task_id);
// Creates each request in turn, a null one refused, and writes them all with one save. When the save fails
// every task made here is taken back and answers that failure.
void dt_create_tasks(std::span<const ogm_create_task_param* const> params, std::span<result> results,
                     std::span<uint32_t> task_ids);
result dt_create_task_from(create_param param, uint32_t& task_id, bool vod = false);
result dt_create_shop_task(const ogm_shop_task_param& param, uint32_t& task_id);
[[nodiscard]] create_param copy_create_param(const ogm_create_task_param& param);
// What the pick-code service said of a task's file: its name, when it gave one, and its size.
result dt_pickcode_parse_info_handler(std::string_view name, uint64_t size, uint32_t task_id);

// Changes.
result dt_start_task(uint32_t task_id);
result dt_stop_task(uint32_t task_id);
result dt_delete_task(uint32_t task_id);
result dt_recover_task(uint32_t task_id);
// A destroy answers once the task is gone from the store's file; when that write fails nothing changes.
result dt_destroy_task(uint32_t task_id, bool delete_files);
// Likewise: the row out of the store, then the task out of the list, or the row back when the save failed.
result dt_stage_destroy_task(uint32_t task_id);
result dt_settle_destroy_task(uint32_t task_id, bool delete_files, result staged, result saved);
// Unknown tasks are passed over; the known ones leave the file with one save, whose failure is answered.
result dt_destory_multi_task(std::span<const ogm_destroy_entry> entries);
result dt_rename_task(uint32_t task_id, std::string_view name);
// For remote control, on the manager thread: the link it knows the task by, kept in the user data.
result dt_task_set_brondel_url_to_user_data(uint32_t task_id, std::string_view url);
result dt_pri_level_up(uint32_t task_id, uint32_t places);
result dt_pri_level_down(uint32_t task_id, uint32_t places);
result dt_modify_bt_need_download_file_index(uint32_t task_id, std::span<const uint32_t> indexes,
                                             uint32_t mode);
result dt_set_task_quenzo_mode(uint32_t task_id, uint32_t mode);
result dt_open_high_speed_channel(uint32_t task_id);
// Commits a running task to the offline-download service.
result dt_open_quenzo_channel(uint32_t task_id);
result zo_add_server_resource(uint32_t task_id, const ogm_server_resource& resource);
result zo_add_peer_resource(uint32_t task_id, const ogm_peer_resource& resource);

// Reading.
result dt_get_task_info(uint32_t task_id, ogm_task_info& info);
result dt_og_get_task_info(uint32_t engine_id, ogm_task_info& info);              // any thread
result dt_get_task_running_status(uint32_t task_id, ogm_running_status& status);  // any thread
result dt_get_task_url(uint32_t task_id, std::string& url);
// For remote control, on the manager thread: the link without a terminating zero, the length needed
// written back (NOT_ENOUGH_BUFFER when it does not fit).
result dt_get_p2sp_task_url(uint32_t task_id, char* buffer, uint32_t& length);
result dt_get_bt_magnet_task_url(uint32_t task_id, char* buffer, uint32_t& length);
result dt_get_p2sp_task_ref_url(uint32_t task_id, char* buffer, uint32_t& length);
// The task's high-speed-channel and offline-download records, as remote control reports them.
result dt_get_task_hsc_info(uint32_t task_id, decltype(dt_task::hsc_record)& record);
result dt_get_quenzo_task_info(uint32_t task_id, decltype(dt_task::quenzo_record)& record);
result dt_get_task_ref_url(uint32_t task_id, std::string& url);
result dt_get_task_tcid(uint32_t task_id, std::string& text);
result dt_get_task_gcid(uint32_t task_id, std::string& text);
result dt_get_bt_task_seed_file(uint32_t task_id, std::string& path);
result dt_get_bt_file_info(uint32_t task_id, uint32_t file_index, ogm_bt_file_info& info);
result dt_get_task_user_data(uint32_t task_id, void* buffer, uint32_t& length);
result dt_get_task_id_by_state(uint32_t state, uint32_t* ids, uint32_t& count);
result dt_get_all_task_ids(uint32_t* ids, uint32_t& count);
result dt_get_pri_id_list(uint32_t* ids, uint32_t& count);
result dt_get_task_id_by_eigenvalue(const ogm_eigenvalue_param& param, uint32_t& task_id);
result dt_is_quenzo_task(uint32_t task_id, uint32_t& mode);

// The fields of the record that the host receives. With `reported` the path stays as stored.
result fill_task_info(const struct dt_task& task, ogm_task_info& info, bool reported);

}  // namespace dravex
