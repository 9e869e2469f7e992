// What the offline-download service and the high-speed channel are told of each kind of task: the kinds keep
// their files' names and ids in records that only this layer sees beside the clients. Core thread only.
#pragma once

#include <vector>

#include "core/download_task/download_task.h"
#include "services/high_speed_channel/hsc.h"

namespace dravex {

// Gives the offline-download client its commit builders for eMule and torrent tasks.
void register_offline_commits();

// The channel's file reader: the task's file, or a torrent's accelerated sub-files whose ids are known;
// HSC_NO_SUBMIT_SENT for a magnet task whose torrent is not there yet.
result read_channel_files(download_task& task, std::vector<hsc_file_ids>& files);

}  // namespace dravex
