// The commands of the table that act on the task list. Manager thread only.
#pragma once

#include <cstdint>
#include <span>

#include <json-c/json.h>

#include "platform/result.h"

namespace dravex {

result mc_create_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_create_multi_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_stop_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_start_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_destroy_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_destroy_multi_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_delete_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_recover_task(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_all_task_ids(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_task_info(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_current_download_speed(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_current_upload_speed(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_task_running_status(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_task_id_by_state(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_latest_task_info(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_total_task_count(json_object* args, std::span<char> reply, uint32_t& length);
result mc_get_paged_task_ids(json_object* args, std::span<char> reply, uint32_t& length);
result mc_open_downloaded_file_or_folder(json_object* args, std::span<char> reply, uint32_t& length);
result mc_json_get_task_url(json_object* args, std::span<char> reply, uint32_t& length);
result mc_set_default_volume(json_object* args, std::span<char> reply, uint32_t& length);

}  // namespace dravex
