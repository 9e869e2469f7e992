// The rows of a pick-code task in the task store, one for each file of the task. Manager thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dravex {

enum class row_status : uint32_t { WAITING = 0, DOWNLOADING = 1, FINISHED = 3, FAILED = 4 };

struct pickcode_row {
  uint32_t file_index = 0;
  std::string pick_code;
  std::string file_path;  // inside the folder; empty for a single file
  uint64_t file_size = 0;
  row_status status = row_status::WAITING;
  uint32_t error_code = 0;
  std::string file_name;
};

result dt_save_pickcode_task(uint32_t store_id, const pickcode_row& row);
// Every row of the task in the order of its file indexes.
result dt_get_pickcode_task(uint32_t store_id, std::vector<pickcode_row>& rows);
result dt_update_pickcode_task(uint32_t store_id, uint32_t file_index, uint64_t size, row_status status);
result dt_update_pickcode_task_status(uint32_t store_id, uint32_t file_index, row_status status,
                                      uint32_t error);
result dt_update_pickcode_task_filename(uint32_t store_id, uint32_t file_index, const std::string& name);

}  // namespace dravex
