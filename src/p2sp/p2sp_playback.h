// What playback hears of a P2SP task's data. The player layer fills the table when it starts; the data
// manager's callbacks reach it through these wrappers, which pass each call on unchanged. Core thread only.
#pragma once

#include <functional>

#include "core/data_manager/data_buffer.h"
#include "core/download_task/download_task.h"
#include "platform/result.h"

namespace dravex {

struct p2sp_task;

struct p2sp_playback_hooks {
  std::function<result(download_task& task, const range_data_buffer& piece)> buffer_received;
  std::function<result(download_task& task, range units, buffer_list& pieces)> get_data_buffer_by_range;
  std::function<result(download_task& task, range units)> check_error_by_range;
};

// An empty table when playback stops.
void pt_set_playback_hooks(p2sp_playback_hooks table);

// Each answers VOD_NO_RECORD while playback is not started.
result pt_dm_notify_buffer_recved(p2sp_task& task, const range_data_buffer& piece);
// The pieces lend playback's memory, which stays valid until playback next runs.
result pt_dm_get_data_buffer_by_range(p2sp_task& task, range units, buffer_list& pieces);
result pt_dm_notify_check_error_by_range(p2sp_task& task, range units);

}  // namespace dravex
