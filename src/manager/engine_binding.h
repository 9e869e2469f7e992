// How a manager task reaches the engine: its start, pause, deletion, recovery, destruction and renaming,
// and the user data items that it carries. Manager thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "manager/task.h"
#include "platform/result.h"

namespace dravex {

// Starts the task in the engine, which is started first when needed. START_REFUSED leaves it waiting;
// every other failure fails the task with its code, so that the queue moves on.
result dt_start_task_impl(dt_task& task);
// Takes a running task out of the running table and out of whatever runs it: the pick-code machinery for a
// pick-code task, whose inner identifier is not the engine's, else the engine.
void dt_leave_engine(dt_task& task);
// Pauses the task; a running one leaves the engine.
result dt_stop_task_impl(dt_task& task);
result dt_delete_task_impl(dt_task& task);
result dt_recover_task_impl(dt_task& task);
// Removes the task for good; with `delete_files` only the files that the task made. The task is freed.
result dt_destroy_task_impl(uint32_t task_id, bool delete_files);
// A finished task's file, in the directory and without replacing anything.
result dt_rename_task_impl(dt_task& task, std::string_view name);

result dt_save_task_user_data(dt_task& task, std::string block);
result dt_add_server_resource_impl(dt_task& task, const struct ogm_server_resource& resource);
result dt_add_peer_resource_impl(dt_task& task, const struct ogm_peer_resource& resource);
result dt_set_task_quenzo_mode_impl(dt_task& task, uint32_t mode);
result dt_vod_set_download_mode_impl(dt_task& task);
result dt_stop_vod_task_impl(dt_task& task);

// Unlinks a plain file; a directory, a link or anything else stays.
result unlink_plain_file(const std::string& path);

}  // namespace dravex
