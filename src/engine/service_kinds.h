// What the offline-download service and the high-speed channel are told of each kind of task: the kinds keep
// their files' names and ids in records that only this layer sees beside the clients. Core thread only.
#pragma once

#include <vector>

#include "core/download_task/download_task.h"
#include "services/high_speed_channel/hsc.h"

namespace dravex {

// Gives the offline-download client its commit builders for eMule and torrent tasks.
void register_offline_commits();

// The channel's file reader: the task's file, or a torrent's accelerated sub-files (or the one of that
// index) whose ids are known.
result read_channel_files(download_task& task, uint32_t file_index, std::vector<hsc_file_ids>& files);

// The channel's wait: a magnet task whose torrent is not there yet.
[[nodiscard]] bool is_fetching_torrent(const download_task& task);

}  // namespace dravex
