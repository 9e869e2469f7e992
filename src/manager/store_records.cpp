// Task records, sub-files and the two lists as rows of the task store.
#include "manager/store_records.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

#include "manager/task_store.h"
#include "platform/assert.h"

namespace dravex {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The u16 fields of a row mean the URL and referrer lengths for most kinds, and for torrents the selection's
// size and the torrent path's length; stored files hold them so.
uint16_t need_dl_num(const task_info& info) {
  return static_cast<uint16_t>(info.is_bt() ? info.selection.size() : info.url.size());
}

uint16_t seed_path_len(const task_info& info) {
  // Tested before is_bt(), so a magnet task always stores one more than its path's length: a path
  // of 40 bytes gives 41.
  if (info.type == task_type::MAGNET) return static_cast<uint16_t>(info.seed_path.size() + 1);
  return static_cast<uint16_t>(info.is_bt() ? info.seed_path.size() : info.referrer.size());
}

// One column of task_info: how it is written from a task and read back into one. The statements bind and
// read columns by name through this table, so a column is described once. Derived columns (the lengths and
// the u16 pair) are written only.
struct task_column {
  // Matched against the parameter names of the statements that write and against the column names
  // of the rows that are read, so both must use this spelling.
  std::string_view name;
  void (*write)(store_statement& statement, const task_info& info);
  // Null for a column that is written only; read_task_columns then passes it over.
  void (*read)(const store_statement& row, int column, task_info& info) = nullptr;
};

// The member is a template argument because the column holds plain function pointers, and only
// lambdas without captures convert to those.
template <auto member>
constexpr task_column flag_column(std::string_view name) {
  return {name, [](store_statement& statement, const task_info& info) { statement.bind_flag(info.*member); },
          [](const store_statement& row, int column, task_info& info) {
            info.*member = row.column_flag(column);
          }};
}

// SQLite integers are signed 64-bit. An unsigned 64-bit value of 2^63 or more is stored as a
// negative number, and the cast back to the field's own type restores it.
template <auto member>
constexpr task_column number_column(std::string_view name) {
  using field = std::remove_cvref_t<decltype(std::declval<task_info>().*member)>;
  return {name,
          [](store_statement& statement, const task_info& info) {
            statement.bind(static_cast<int64_t>(info.*member));
          },
          [](const store_statement& row, int column, task_info& info) {
            info.*member = static_cast<field>(row.column_int(column));
          }};
}

// A task's kind and state: only the low four bits of the stored number hold them.
template <auto member>
constexpr task_column code_column(std::string_view name) {
  using field = std::remove_cvref_t<decltype(std::declval<task_info>().*member)>;
  return {name,
          [](store_statement& statement, const task_info& info) {
            statement.bind(static_cast<int64_t>(info.*member));
          },
          [](const store_statement& row, int column, task_info& info) {
            // A stored 0x1A comes back as 10. The result may still be no known kind or state,
            // which dt_load_tasks_from_store checks before it uses the task.
            info.*member = static_cast<field>(row.column_int(column) & 0xF);
          }};
}

constexpr task_column written_column(std::string_view name,
                                     void (*write)(store_statement&, const task_info&)) {
  return {name, write};
}

// Named apart from the table because loading also looks for this column, to pass over rows where
// it is null.
constexpr std::string_view KEY_COLUMN = "eigenvalue";

// Entries are found by name, so their order does not matter. A parameter added to a task_info
// statement needs an entry here, or binding that statement fails; a column that should come back
// on loading needs a read function as well.
const task_column TASK_COLUMNS[] = {
    number_column<&task_info::task_id>("task_id"),
    flag_column<&task_info::is_vod>("is_vod"),
    flag_column<&task_info::is_remote>("is_remote"),
    code_column<&task_info::type>("type"),
    code_column<&task_info::state>("state"),
    flag_column<&task_info::is_deleted>("is_deleted"),
    flag_column<&task_info::have_name>("have_name"),
    flag_column<&task_info::check_data>("check_data"),
    flag_column<&task_info::have_tcid>("have_tcid"),
    flag_column<&task_info::have_ref_url>("have_ref_url"),
    flag_column<&task_info::have_user_data>("have_user_data"),
    written_column("full_info",
                   [](store_statement& statement, const task_info&) { statement.bind_flag(false); }),
    flag_column<&task_info::correct_filename>("correct_filename"),
    number_column<&task_info::file_size>("file_size"),
    number_column<&task_info::downloaded_size>("download_data_size"),
    {KEY_COLUMN, [](store_statement& statement, const task_info& info) { statement.bind_blob(info.key); },
     [](const store_statement& row, int column, task_info& info) {
       const std::string key = row.column_text(column);
       // Bounded by both sizes: a longer stored key is cut to the array, and a shorter one leaves
       // the array's remaining bytes as they were.
       std::copy_n(key.begin(), std::min(key.size(), info.key.size()), info.key.begin());
     }},
    written_column("need_dl_num", [](store_statement& statement,
                                     const task_info& info) { statement.bind(need_dl_num(info)); }),
    written_column("seed_path_len", [](store_statement& statement,
                                       const task_info& info) { statement.bind(seed_path_len(info)); }),
    written_column("file_name_len",
                   [](store_statement& statement, const task_info& info) {
                     statement.bind(static_cast<int64_t>(info.file_name.size()));
                   }),
    written_column("file_path_len",
                   [](store_statement& statement, const task_info& info) {
                     statement.bind(static_cast<int64_t>(info.file_path.size()));
                   }),
    written_column("user_data_len",
                   [](store_statement& statement, const task_info& info) {
                     statement.bind(static_cast<int64_t>(info.user_data.size()));
                   }),
    number_column<&task_info::total_file_num>("total_file_num"),
    number_column<&task_info::file_name_eigenvalue>("file_name_eigenvalue"),
    number_column<&task_info::start_time>("start_time"),
    number_column<&task_info::finish_time>("finish_time"),
    number_column<&task_info::deleted_time>("deleted_time"),
    number_column<&task_info::fail_code>("fail_code"),
};

// Null when no entry has the name. Binding takes that as an error, while reading ignores the
// column.
const task_column* find_column(std::string_view name) {
  const auto found = std::ranges::find(TASK_COLUMNS, name, &task_column::name);
  return found != std::end(TASK_COLUMNS) ? &*found : nullptr;
}

// Binds every parameter of a task_info statement, in the statement's order, from the column of its name.
result bind_task_columns(store_statement& statement, const task_info& info) {
  // SQLite numbers parameters from 1, whereas the result columns in read_task_columns count from
  // 0.
  for (int parameter = 1; parameter <= statement.parameter_count(); ++parameter) {
    const task_column* column = find_column(statement.parameter_name(parameter));
    DRAVEX_ASSERT(column != nullptr);
    // SQLite takes an unbound parameter as NULL, so the statement is given up here before it can
    // run and store one.
    if (column == nullptr) return INVALID_ARGUMENT;
    column->write(statement, info);
  }
  return SUCCESS;
}

void read_task_columns(const store_statement& row, task_info& info) {
  for (int index = 0; index < row.column_count(); ++index) {
    const task_column* column = find_column(row.column_name(index));
    // Columns without an entry and columns that are written only are skipped, so a query may
    // select more than a task needs.
    if (column != nullptr && column->read != nullptr) column->read(row, index, info);
  }
}

int column_index(const store_statement& row, std::string_view name) {
  for (int index = 0; index < row.column_count(); ++index)
    if (row.column_name(index) == name) return index;
  // Tells the caller that the query does not give this column; no valid index is negative.
  return -1;
}

// Four bytes for each id, lowest first, whatever the machine's own byte order: id 258 becomes 02
// 01 00 00. decode_ids reverses this.
std::vector<uint8_t> encode_ids(std::span<const uint32_t> ids) {
  std::vector<uint8_t> blob(ids.size() * 4);
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<uint8_t>(ids[i] >> (8 * b));
  return blob;
}

// A remainder of fewer than four bytes is ignored, so a blob of 10 bytes gives two ids. Each char
// passes through uint8_t before it is widened, because a negative char would otherwise set the
// higher bits of the id.
std::vector<uint32_t> decode_ids(std::string_view blob) {
  std::vector<uint32_t> ids(blob.size() / 4);
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t b = 0; b < 4; ++b)
      ids[i] |= static_cast<uint32_t>(static_cast<uint8_t>(blob[i * 4 + b])) << (8 * b);
  return ids;
}

// Values are bound by position here, not by name as for task_info, so the order of the binds must
// follow the statement's parameters.
result insert_sub_file(uint32_t task_id, const sub_file& file) {
  return store_statement{store_sql::INSERT_BT_SUB_FILE}
      .bind(task_id)
      .bind(file.index)
      .bind(file.status)
      .bind(static_cast<int64_t>(file.size))
      .bind(static_cast<int64_t>(file.downloaded))
      .bind(file.fail_code)
      .run();
}

// Tries the update first and inserts only when there was no row to update, which keeps each list
// in a single row.
result save_list(store_sql update, store_sql insert, std::span<const uint8_t> blob) {
  store_statement updating{update};
  DRAVEX_TRY(updating.bind_blob(blob).run());
  // SQLite counts the rows that an update matched, even if their value stays the same. Saving an
  // unchanged list therefore still ends here and adds no second row.
  if (updating.changes() > 0) return SUCCESS;
  return store_statement{insert}.bind_blob(blob).run();
}

}  // namespace

result dt_save_task_to_file(dt_task& task) {
  store_statement update{store_sql::UPDATE_TASK_INFO};
  DRAVEX_TRY(bind_task_columns(update, task.info));
  DRAVEX_TRY(update.run());
  // No row has this task yet, so the same columns are bound again, this time to the insert. One
  // function thereby serves both new and known tasks.
  if (update.changes() == 0) {
    store_statement insert{store_sql::INSERT_TASK_INFO};
    DRAVEX_TRY(bind_task_columns(insert, task.info));
    DRAVEX_TRY(insert.run());
  }
  // Reached only once the store has taken the row. A failure returns earlier and leaves the flags
  // set, so the change still counts as unsaved.
  task.change_flags = 0;
  return SUCCESS;
}

// Writes the task's row first, then its texts, and last a torrent's sub-files. The texts are bound
// by position, and fields whose have_ flag is off go in empty.
result dt_add_task_to_file(dt_task& task) {
  DRAVEX_TRY(dt_save_task_to_file(task));
  const task_info& info = task.info;
  store_statement ext{store_sql::INSERT_TASK_INFO_EXT};
  ext.bind(info.task_id)
      .bind_text(info.is_bt() ? "" : info.url)
      .bind_text(info.have_ref_url ? info.referrer : "");
  ext.bind_text(info.have_name ? info.file_name : "").bind_text(info.file_path);
  // The id goes in as text with its full length, so zero bytes inside it are kept. Torrents, and
  // tasks without an id, get an empty blob in its place.
  if (!info.is_bt() && info.have_tcid) {
    ext.bind_text({reinterpret_cast<const char*>(info.tcid.data()), info.tcid.size()});
  } else {
    ext.bind_blob({});
  }
  // Torrent tasks have held their user data as text, other kinds as a blob; both keep every byte.
  if (info.is_bt()) {
    ext.bind_text(info.have_user_data ? info.user_data : "");
  } else {
    ext.bind_blob(info.have_user_data ? bytes_of(info.user_data) : std::span<const uint8_t>{});
  }
  ext.bind_text(info.is_bt() ? info.seed_path : "").bind_blob({});
  DRAVEX_TRY(ext.run());
  if (!info.is_bt() || info.sub_files.empty()) return SUCCESS;
  DRAVEX_TRY(dt_begin_transaction());
  // A sub-file whose insert fails is passed over so that the others still go in. The answer is
  // that of ending the transaction, so success does not say that every row was added.
  for (const sub_file& file : info.sub_files) ignore_result(insert_sub_file(info.task_id, file));
  return dt_end_transaction();
}

result dt_disable_task_in_file(uint32_t task_id) {
  return store_statement{store_sql::DELETE_TASK_INFO}.bind(task_id).run();
}

result dt_save_task_name_to_file(uint32_t task_id, std::string_view name) {
  return store_statement{store_sql::UPDATE_TASK_NAME}.bind_text(name).bind(task_id).run();
}

result dt_save_task_path_to_file(uint32_t task_id, std::string_view path) {
  return store_statement{store_sql::UPDATE_TASK_PATH}.bind_text(path).bind(task_id).run();
}

result dt_save_task_tcid_to_file(uint32_t task_id, const content_id& tcid) {
  // Bound as a blob, where dt_add_task_to_file binds text. Loading reads either through
  // column_text, so both forms come back as the same bytes.
  return store_statement{store_sql::UPDATE_TASK_TCID}.bind_blob(tcid).bind(task_id).run();
}

result dt_save_task_user_data_to_file(uint32_t task_id, const dt_task& task) {
  return store_statement{store_sql::UPDATE_TASK_USER_DATA}
      .bind_blob(bytes_of(task.info.user_data))
      .bind(task_id)
      .run();
}

// Writes only the difference between the selections, both of which must be in ascending order for
// the binary searches. From {1, 3, 5} to {3, 5, 7} it deletes the row of 1 and inserts one for 7,
// while 3 and 5 keep their rows and the progress in them.
result dt_save_bt_task_need_dl_file_change_to_file(uint32_t task_id, std::span<const uint16_t> old_selection,
                                                   std::span<const uint16_t> new_selection) {
  DRAVEX_TRY(dt_begin_transaction());
  for (const uint16_t index : old_selection)
    if (!std::ranges::binary_search(new_selection, index))
      ignore_result(store_statement{store_sql::DELETE_BT_SUB_FILE}.bind(task_id).bind(index).run());
  // A newly selected file gets a row with its index alone; its size, status and progress start at
  // the defaults of sub_file until a later save fills them in.
  for (const uint16_t index : new_selection)
    if (!std::ranges::binary_search(old_selection, index))
      ignore_result(insert_sub_file(task_id, {.index = index}));
  return dt_end_transaction();
}

result dt_set_task_bt_sub_file_to_file(uint32_t task_id, const sub_file& file) {
  store_statement update{store_sql::UPDATE_BT_SUB_FILE};
  DRAVEX_TRY(update.bind(file.status)
                 .bind(static_cast<int64_t>(file.downloaded))
                 .bind(file.fail_code)
                 .bind(task_id)
                 .bind(file.index)
                 .run());
  // The update carries status, progress and fail code but not the size. When no row matched, the
  // insert stores the whole sub-file, size included.
  return update.changes() > 0 ? SUCCESS : insert_sub_file(task_id, file);
}

// The task's row and its name come first, and a failure in either returns before any sub-file is
// added. Unlike dt_save_task_to_file, this inserts no row when the update finds none.
result dt_update_bt_magnet_task_info_to_file(const dt_task& task) {
  const task_info& info = task.info;
  store_statement update{store_sql::UPDATE_BT_MAGNET_TASK_INFO};
  DRAVEX_TRY(bind_task_columns(update, info));
  DRAVEX_TRY(update.run());
  DRAVEX_TRY(dt_save_task_name_to_file(info.task_id, info.file_name));
  DRAVEX_TRY(dt_begin_transaction());
  for (const sub_file& file : info.sub_files) ignore_result(insert_sub_file(info.task_id, file));
  return dt_end_transaction();
}

// Hands over each task as soon as it has been read in full, while the query over the rows is still
// open. An error from `each` or from the store ends the loading, and tasks already handed over
// stay with the caller.
result dt_load_tasks_from_store(const std::function<result(std::unique_ptr<dt_task>)>& each) {
  store_statement rows{store_sql::GET_TASK_INFO};
  // The column names belong to the prepared statement, so the key's place can be looked up once,
  // before the first row is fetched.
  const int key_column = column_index(rows, KEY_COLUMN);
  for (bool row = true;;) {
    DRAVEX_TRY(rows.step(row));
    if (!row) return SUCCESS;
    if (key_column < 0 || rows.column_is_null(key_column)) continue;
    auto task = std::make_unique<dt_task>();
    task_info& info = task->info;
    read_task_columns(rows, info);
    // The four bits that code_column keeps allow values up to 15, more than there may be states or
    // kinds. Such a row is skipped before its kind decides what else is read for it.
    if (info.state > dt_task_state::FAILED || static_cast<uint8_t>(info.type) >= TASK_TYPE_COUNT) continue;

    store_statement ext{store_sql::GET_TASK_EXT};
    bool found = false;
    DRAVEX_TRY(ext.bind(info.task_id).step(found));
    // A task without a row of texts is still handed over, with these fields as a new dt_task has
    // them.
    if (found) {
      info.url = ext.column_text(0);
      info.referrer = ext.column_text(1);
      info.file_name = ext.column_text(2);
      info.file_path = ext.column_text(3);
      const std::string tcid = ext.column_text(4);
      // As with the key, the copy is bounded by both sizes, so an empty or short stored id is no
      // error.
      std::copy_n(tcid.begin(), std::min(tcid.size(), info.tcid.size()), info.tcid.begin());
      info.user_data = ext.column_text(5);
      info.seed_path = ext.column_text(6);
    }
    if (info.is_bt()) {
      store_statement files{store_sql::GET_BT_SUB_FILES};
      files.bind(info.task_id);
      for (bool file_row = true;;) {
        DRAVEX_TRY(files.step(file_row));
        if (!file_row) break;
        info.sub_files.push_back({.index = static_cast<uint16_t>(files.column_int(0)),
                                  .status = static_cast<uint16_t>(files.column_int(1)),
                                  .size = static_cast<uint64_t>(files.column_int(2)),
                                  .downloaded = static_cast<uint64_t>(files.column_int(3)),
                                  .fail_code = static_cast<uint32_t>(files.column_int(4))});
        // No column holds the selection itself, only its size. It is rebuilt from the sub-file
        // rows, in the order in which the query gives them.
        info.selection.push_back(info.sub_files.back().index);
      }
    }
    // Ownership passes to the callback here. `info` refers into the task, so nothing may use it
    // after this call.
    DRAVEX_TRY(each(std::move(task)));
  }
}

std::optional<running_list> dt_get_running_tasks_from_file() {
  store_statement statement{store_sql::GET_RUNNING_TASKS};
  bool row = false;
  // A failed query and a missing row give the same empty answer, so the caller cannot tell them
  // apart; dt_get_order_list_from_file does keep them apart.
  if (statement.step(row) != SUCCESS || !row) return std::nullopt;
  const std::vector<uint32_t> ids = decode_ids(statement.column_text(0));
  // Starts with every slot at zero. A shorter stored list leaves the remaining slots zero, and a
  // longer one is cut to the array's size.
  running_list list{};
  std::copy_n(ids.begin(), std::min(ids.size(), list.size()), list.begin());
  return list;
}

result dt_save_running_tasks_to_file(const running_list& ids) {
  // Stores every slot of the array, unused ones included, so the blob has the same length at each
  // save.
  return save_list(store_sql::UPDATE_RUNNING_TASK, store_sql::INSERT_RUNNING_TASK, encode_ids(ids));
}

result dt_get_order_list_from_file(std::vector<uint32_t>& ids) {
  store_statement statement{store_sql::GET_ORDER_LIST};
  bool row = false;
  DRAVEX_TRY(statement.step(row));
  // No row yet means an empty list and still a success. After a failed query `ids` keeps what the
  // caller had in it, because the return comes before this line.
  ids = row ? decode_ids(statement.column_text(0)) : std::vector<uint32_t>{};
  return SUCCESS;
}

result dt_save_order_list_to_file(std::span<const uint32_t> ids) {
  return save_list(store_sql::UPDATE_ORDER_LIST, store_sql::INSERT_ORDER_LIST, encode_ids(ids));
}

}  // namespace dravex
