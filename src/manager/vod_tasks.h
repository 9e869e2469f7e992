// Video-on-demand tasks of the manager: tasks with the is_vod mark, counted against a cache size and read by
// the host while they download or once they are finished. The engine reads nothing while it downloads, so
// a finished task is read from its file. Manager thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include <dravex/manager_extras.h>

#include "platform/result.h"

namespace dravex {

result dt_create_vod_task(const ogm_vod_task_param& param, uint32_t& task_id);
result dt_vod_read_file(uint32_t task_id, uint64_t position, uint64_t length, void* buffer,
                        uint32_t& read_length);
result dt_vod_query(uint32_t task_id, uint32_t which, uint64_t& value);
result dt_vod_set_download_mode(uint32_t task_id, uint32_t mode, uint32_t duration);
result dt_vod_get_download_mode(uint32_t task_id, uint32_t& mode, uint32_t& remaining);
result dt_set_vod_cache_path(std::string_view path);
void dt_clear_vod_cache();

// What dt_vod_query answers.
inline constexpr uint32_t VOD_BUFFER_PERCENT = 0;
inline constexpr uint32_t VOD_DOWNLOAD_POSITION = 1;
inline constexpr uint32_t VOD_DOWNLOAD_FINISHED = 2;

}  // namespace dravex
