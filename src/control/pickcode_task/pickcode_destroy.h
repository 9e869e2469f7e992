// Removing a destroyed pick-code task: its file rows in the task store and, when asked, its downloaded data.
// Manager thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// Deletes the task's rows, then what `path` names: in a directory, the files that the rows name and the
// directories that this leaves empty, the directory itself included; else a file with its download
// companions. The path's last part must be one name, so that a stored name can never reach the folder
// above or the save folder itself. PICKCODE_BAD_NAME otherwise, or when the path is too long.
result pickcode_task_destory(uint32_t store_id, std::string_view path);

// The rows alone, which go with the task also when its files stay.
result dt_delete_pickcode_task(uint32_t store_id);

}  // namespace dravex
