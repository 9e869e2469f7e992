// The task store's rows of pick-code tasks, one for each file.
#include "control/pickcode_task/pickcode_rows.h"

#include <algorithm>
#include <memory>

#include "manager/task_store.h"

namespace dravex {
namespace {

// The open cursor of the reader, kept between its calls until it reaches the end.
std::unique_ptr<store_statement> g_cursor;

result step_cursor(std::unique_ptr<store_statement>& cursor, store_sql which, uint32_t task_id, bool next,
                   pickcode_row& row) {
  if (!next || !cursor) {
    cursor = std::make_unique<store_statement>(which);
    cursor->bind(static_cast<int64_t>(task_id));
  }
  bool found = false;
  DRAVEX_TRY(cursor->step(found));
  if (!found) {
    cursor.reset();
    return SUCCESS;
  }
  row = {.file_index = static_cast<uint32_t>(cursor->column_int(1)),
         .pickcode = cursor->column_text(2),
         .file_path = cursor->column_text(3),
         .file_size = static_cast<uint64_t>(cursor->column_int(4)),
         .status = static_cast<uint32_t>(cursor->column_int(5)),
         .error_code = static_cast<uint32_t>(cursor->column_int(6)),
         .file_name = cursor->column_text(7)};
  return STORE_ROW_FOUND;
}

}  // namespace

result dt_save_pickcode_task(uint32_t task_id, const pickcode_row& row) {
  return store_statement{store_sql::INSERT_PICKCODE_TASK}
      .bind(static_cast<int64_t>(task_id))
      .bind(row.file_index)
      .bind_text(row.pickcode)
      .bind_text(row.file_path)
      .bind(static_cast<int64_t>(row.file_size))
      .bind(row.status)
      .bind(row.error_code)
      .bind_text(row.file_name)
      .run();
}

result dt_get_pickcode_task(uint32_t task_id, bool next, pickcode_row& row) {
  return step_cursor(g_cursor, store_sql::GET_PICKCODE_TASK, task_id, next, row);
}

result dt_get_all_pickcode_rows(uint32_t task_id, std::vector<pickcode_row>& rows) {
  rows.clear();
  pickcode_row row;
  for (bool next = false;; next = true) {
    const result read = dt_get_pickcode_task(task_id, next, row);
    if (read == SUCCESS) break;
    if (read != STORE_ROW_FOUND) return read;
    rows.push_back(row);
  }
  std::ranges::sort(rows, {}, &pickcode_row::file_index);
  return SUCCESS;
}

result dt_update_pickcode_task(uint32_t task_id, uint32_t file_index, uint64_t file_size, uint32_t status) {
  return store_statement{store_sql::UPDATE_PICKCODE_TASK}
      .bind(static_cast<int64_t>(file_size))
      .bind(status)
      .bind(static_cast<int64_t>(task_id))
      .bind(file_index)
      .run();
}

result dt_update_pickcode_task_status(uint32_t task_id, uint32_t file_index, uint32_t status,
                                      uint32_t error_code) {
  return store_statement{store_sql::UPDATE_PICKCODE_TASK_STATUS}
      .bind(status)
      .bind(error_code)
      .bind(static_cast<int64_t>(task_id))
      .bind(file_index)
      .run();
}

result dt_update_pickcode_task_filename(uint32_t task_id, uint32_t file_index, std::string_view name) {
  return store_statement{store_sql::UPDATE_PICKCODE_TASK_FILENAME}
      .bind_text(name)
      .bind(static_cast<int64_t>(task_id))
      .bind(file_index)
      .run();
}

result dt_get_task_filename(uint32_t task_id, std::string& name) {
  store_statement statement{store_sql::GET_TASK_NAME};
  bool found = false;
  DRAVEX_TRY(statement.bind(task_id).step(found));
  if (!found) return INVALID_TASK_ID;
  name = statement.column_text(0);
  return SUCCESS;
}

}  // namespace dravex
