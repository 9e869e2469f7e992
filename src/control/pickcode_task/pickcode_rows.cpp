#include "control/pickcode_task/pickcode_rows.h"

#include <algorithm>

#include "manager/task_list.h"
#include "manager/task_store.h"

namespace dravex {
namespace {

enum column : int { TASK_ID = 0, FILE_INDEX, PICK_CODE, FILE_PATH, FILE_SIZE, STATUS, ERROR_CODE, FILE_NAME };

result changed(result code) {
  if (code == SUCCESS) dt_mgr().need_sync_db = true;
  return code;
}

}  // namespace

result dt_save_pickcode_task(uint32_t store_id, const pickcode_row& row) {
  return changed(store_statement{store_sql::INSERT_PICKCODE_TASK}
                     .bind(store_id)
                     .bind(row.file_index)
                     .bind_text(row.pick_code)
                     .bind_text(row.file_path)
                     .bind(static_cast<int64_t>(row.file_size))
                     .bind(static_cast<int64_t>(row.status))
                     .bind(row.error_code)
                     .bind_text(row.file_name)
                     .run());
}

result dt_get_pickcode_task(uint32_t store_id, std::vector<pickcode_row>& rows) {
  rows.clear();
  store_statement query{store_sql::GET_PICKCODE_TASK};
  query.bind(store_id);
  for (bool row = true;;) {
    DRAVEX_TRY(query.step(row));
    if (!row) break;
    rows.push_back(
        {.file_index = static_cast<uint32_t>(query.column_int(FILE_INDEX)),
         .pick_code = query.column_text(PICK_CODE),
         .file_path = query.column_text(FILE_PATH),
         .file_size = static_cast<uint64_t>(query.column_int(FILE_SIZE)),
         .status = static_cast<row_status>(query.column_int(STATUS)),
         .error_code = static_cast<uint32_t>(query.column_int(ERROR_CODE)),
         .file_name = query.column_is_null(FILE_NAME) ? std::string{} : query.column_text(FILE_NAME)});
  }
  std::ranges::sort(rows, {}, &pickcode_row::file_index);
  return SUCCESS;
}

result dt_update_pickcode_task(uint32_t store_id, uint32_t file_index, uint64_t size, row_status status) {
  return changed(store_statement{store_sql::UPDATE_PICKCODE_TASK}
                     .bind(static_cast<int64_t>(size))
                     .bind(static_cast<int64_t>(status))
                     .bind(store_id)
                     .bind(file_index)
                     .run());
}

result dt_update_pickcode_task_status(uint32_t store_id, uint32_t file_index, row_status status,
                                      uint32_t error) {
  return changed(store_statement{store_sql::UPDATE_PICKCODE_TASK_STATUS}
                     .bind(static_cast<int64_t>(status))
                     .bind(error)
                     .bind(store_id)
                     .bind(file_index)
                     .run());
}

result dt_update_pickcode_task_filename(uint32_t store_id, uint32_t file_index, const std::string& name) {
  return changed(store_statement{store_sql::UPDATE_PICKCODE_TASK_FILENAME}
                     .bind_text(name)
                     .bind(store_id)
                     .bind(file_index)
                     .run());
}

}  // namespace dravex
