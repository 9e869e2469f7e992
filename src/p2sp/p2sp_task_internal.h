// What the files of the P2SP task share among themselves. Core thread only.
#pragma once

#include <memory>

#include "p2sp/p2sp_task.h"

namespace dravex {

// A new record with its connect manager, data manager and dispatcher tied together, in state idle.
[[nodiscard]] std::unique_ptr<p2sp_task, task_deleter> pt_new_task();

}  // namespace dravex
