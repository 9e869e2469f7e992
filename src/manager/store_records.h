// The row layer of the task store: task records, torrent sub-files, the running list and the order list as
// rows of the working database. Manager thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "manager/task.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t RUNNING_LIST_SIZE = 16;
using running_list = std::array<uint32_t, RUNNING_LIST_SIZE>;

// Writes the task_info row, and clears the change flags once it is written.
result dt_save_task_to_file(dt_task& task);
// The task_info row, its texts and its sub-files.
result dt_add_task_to_file(dt_task& task);
// The row and all that hangs on it.
result dt_disable_task_in_file(uint32_t task_id);

result dt_save_task_name_to_file(uint32_t task_id, std::string_view name);
result dt_save_task_path_to_file(uint32_t task_id, std::string_view path);
result dt_save_task_tcid_to_file(uint32_t task_id, const content_id& tcid);
result dt_save_task_user_data_to_file(uint32_t task_id, const dt_task& task);

// The sub-file rows of a new selection: rows of dropped files go, new files get fresh rows.
result dt_save_bt_task_need_dl_file_change_to_file(uint32_t task_id, std::span<const uint16_t> old_selection,
                                                   std::span<const uint16_t> new_selection);
result dt_set_task_bt_sub_file_to_file(uint32_t task_id, const sub_file& file);

// The summary of a magnet task whose torrent has arrived: its counts, sizes and name, and its sub-file rows.
result dt_update_bt_magnet_task_info_to_file(const dt_task& task);

// Every task of the store, in row order, with its texts and sub-files. A row without an eigenvalue is
// skipped.
result dt_load_tasks_from_store(const std::function<result(std::unique_ptr<dt_task>)>& each);

std::optional<running_list> dt_get_running_tasks_from_file();
result dt_save_running_tasks_to_file(const running_list& ids);
// A missing row is an empty list.
result dt_get_order_list_from_file(std::vector<uint32_t>& ids);
result dt_save_order_list_to_file(std::span<const uint32_t> ids);

}  // namespace dravex
