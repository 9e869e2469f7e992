// The statistics reports of a torrent task: what a finished sub-file and the whole torrent tell the reporter.
// Each builds its report and hands it over, where it is dropped, or answers why it built none. Core thread
// only.
#pragma once

#include <cstdint>

#include "bittorrent/bt_task_internal.h"
#include "platform/result.h"

namespace dravex {

// A sub-file that the resource servers did not know offers its ids to the torrent index; SUCCESS without a
// report for a sub-file under SMALLEST_INSERTED_FILE bytes.
result reporter_bt_insert_res(bt_task& task, uint32_t file_index);
result reporter_bt_download_stat(bt_task& task, uint32_t file_index);
result reporter_bt_task_download_stat(bt_task& task);

// A sub-file's reports as it finishes, once its data has taken its name; a failed one reports nothing.
result bt_report_single_file(bt_task& task, uint32_t file_index, bool success);
result bt_notify_report_task_success(bt_task& task);

// At the torrent's success, the whole task's report; none when every file was there before it ran.
void bt_report_success(bt_task& task);

}  // namespace dravex
