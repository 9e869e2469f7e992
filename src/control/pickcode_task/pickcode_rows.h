// The rows of pick-code tasks in the task store, one for each file. Manager thread only. The
// readers are cursors: a call with `next` false starts over, and each call answers STORE_ROW_FOUND with a row
// or SUCCESS at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

struct pickcode_row {
  uint32_t file_index = 0;
  std::string pickcode;
  std::string file_path;
  uint64_t file_size = 0;
  uint32_t status = 0;  // 3 finished, 4 failed, others not finished
  uint32_t error_code = 0;
  std::string file_name;
};

result dt_save_pickcode_task(uint32_t task_id, const pickcode_row& row);
result dt_get_pickcode_task(uint32_t task_id, bool next, pickcode_row& row);
// Every row of the task, in the order of its file indexes.
result dt_get_all_pickcode_rows(uint32_t task_id, std::vector<pickcode_row>& rows);
result dt_update_pickcode_task(uint32_t task_id, uint32_t file_index, uint64_t file_size, uint32_t status);
result dt_update_pickcode_task_status(uint32_t task_id, uint32_t file_index, uint32_t status,
                                      uint32_t error_code);
result dt_update_pickcode_task_filename(uint32_t task_id, uint32_t file_index, std::string_view name);
// The stored name of a task; INVALID_TASK_ID when it has no row.
result dt_get_task_filename(uint32_t task_id, std::string& name);

}  // namespace dravex
