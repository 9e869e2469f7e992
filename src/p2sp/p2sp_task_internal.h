// What the files of the P2SP task share among themselves. Core thread only.
#pragma once

#include <memory>

#include "p2sp/p2sp_task.h"

namespace dravex {

// A new record with its connect manager, data manager and dispatcher tied together, in state idle.
[[nodiscard]] std::unique_ptr<p2sp_task, task_deleter> pt_new_task();

// The statistics reports (p2sp_report.cpp). Each builds its report and hands it over, or answers why not.
result reporter_dw_fail(p2sp_task& task);
result reporter_insertsres(p2sp_task& task);

// At the update in which the task succeeds or fails: the level under which its file would be reported.
void pt_note_end_for_reports(p2sp_task& task);

// At the stop: a failed task's report, or that of a finished file that the server index did not know.
void pt_report_stop(p2sp_task& task);

}  // namespace dravex
