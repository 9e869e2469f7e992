// The task manager: the one owner of the engine's tasks. It hands out their ids, keeps them within the task
// limit, routes start, stop and delete to each task's kind, keeps a deleted task until its file is closed,
// and refreshes the published tables once a second. The handlers run on the core thread; the exports post
// them. Each answers FAILURE while there is no task manager.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/download_task/download_task.h"
#include "p2sp/p2sp_task.h"
#include "platform/asyn_frame/posted_call.h"

namespace dravex {

inline constexpr uint32_t DEFAULT_MAX_TASKS = 5;

result init_task_manager();

// Destroys every task that is left, whatever its state: the engine is going down.
void uninit_task_manager();

[[nodiscard]] bool tm_exists();
// Whether the one-second refresh of the progress tables is due again.
[[nodiscard]] bool tm_is_ticking();

// Creates a task with the kind's creator and lists it. The call is signalled when the task is listed, or
// when a failed record has closed its files. TM_ERR_WAIT_FOR_SIGNAL while files of deleted tasks are still
// closing: the caller waits for them with tm_wait_for_closes and asks again.
using task_creator = std::function<result(const task_lookup& others, task_ptr& created)>;
void tm_create_task(posted_call call, const task_creator& create, uint32_t& task_id);

result tm_start_task(uint32_t task_id);
result tm_stop_task(uint32_t task_id);

// Signalled once the task's file is closed.
void tm_delete_task(posted_call call, uint32_t task_id);

// Signalled at once; the file closes later.
result tm_stop_and_delete_task(uint32_t task_id);

// Signalled when no deleted task is still closing its file.
void tm_wait_for_closes(posted_call call);

result tm_get_all_task_id(uint32_t& count, std::span<uint32_t> task_ids);
void tm_for_each_task(const std::function<void(download_task&)>& action);
// Publishes every task's channel record now, not at the next second.
void tm_refresh_channel_table();
result tm_remove_task_tmp_file(uint32_t task_id);

// TM_ERR_NO_TASK for an empty list, TM_ERR_INVALID_TASK_ID for an unknown id.
result tm_get_task_by_id(uint32_t task_id, download_task*& task);

// The same, for a P2SP task that has been started: TM_ERR_TASK_TYPE, TM_ERR_TASK_NOT_RUNNING otherwise.
result tm_get_started_p2sp_task(uint32_t task_id, p2sp_task*& task);

result tm_set_task_num(uint32_t max_tasks);
result tm_get_task_num(uint32_t& max_tasks);

// For the modules that find a task by its file.
[[nodiscard]] bool tm_is_task_exist(const content_id& gcid);
[[nodiscard]] bool tm_is_task_exist_by_cid(const content_id& cid);
[[nodiscard]] bool tm_is_task_exist_by_info_hash(const content_id& info_hash);

// The connect manager of the first task that fetches the file, with the file's index in the task.
[[nodiscard]] connect_manager* tm_get_task_connect_manager(const content_id& gcid, uint32_t& file_index);

}  // namespace dravex
