#include "manager/store_records.h"

#include <algorithm>
#include <memory>

#include "manager/task_store.h"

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
  if (info.type == task_type::MAGNET) return static_cast<uint16_t>(info.seed_path.size() + 1);
  return static_cast<uint16_t>(info.is_bt() ? info.seed_path.size() : info.referrer.size());
}

std::vector<uint8_t> encode_ids(std::span<const uint32_t> ids) {
  std::vector<uint8_t> blob(ids.size() * 4);
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<uint8_t>(ids[i] >> (8 * b));
  return blob;
}

std::vector<uint32_t> decode_ids(std::string_view blob) {
  std::vector<uint32_t> ids(blob.size() / 4);
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t b = 0; b < 4; ++b)
      ids[i] |= static_cast<uint32_t>(static_cast<uint8_t>(blob[i * 4 + b])) << (8 * b);
  return ids;
}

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

result save_list(store_sql update, store_sql insert, std::span<const uint8_t> blob) {
  store_statement updating{update};
  DRAVEX_TRY(updating.bind_blob(blob).run());
  if (updating.changes() > 0) return SUCCESS;
  return store_statement{insert}.bind_blob(blob).run();
}

}  // namespace

result dt_save_task_to_file(dt_task& task) {
  const task_info& info = task.info;
  const auto bind_common = [&](store_statement& statement) -> store_statement& {
    return statement.bind(static_cast<int64_t>(info.state))
        .bind_flag(info.is_deleted)
        .bind_flag(info.have_name)
        .bind_flag(info.check_data)
        .bind_flag(info.have_tcid)
        .bind_flag(info.have_user_data)
        .bind_flag(info.correct_filename)
        .bind(static_cast<int64_t>(info.file_size))
        .bind(static_cast<int64_t>(info.downloaded_size))
        .bind_blob(info.key)
        .bind(need_dl_num(info))
        .bind(seed_path_len(info))
        .bind(static_cast<int64_t>(info.file_name.size()))
        .bind(static_cast<int64_t>(info.file_path.size()))
        .bind(static_cast<int64_t>(info.user_data.size()))
        .bind(info.total_file_num)
        .bind(info.file_name_eigenvalue)
        .bind(info.start_time)
        .bind(info.finish_time)
        .bind(info.deleted_time)
        .bind(info.fail_code);
  };
  store_statement update{store_sql::UPDATE_TASK_INFO};
  bind_common(update).bind(info.task_id);
  DRAVEX_TRY(update.run());
  if (update.changes() == 0) {
    store_statement insert{store_sql::INSERT_TASK_INFO};
    insert.bind(info.task_id)
        .bind_flag(info.is_vod)
        .bind_flag(info.is_remote)
        .bind(static_cast<int64_t>(info.type))
        .bind(static_cast<int64_t>(info.state))
        .bind_flag(info.is_deleted)
        .bind_flag(info.have_name)
        .bind_flag(info.check_data)
        .bind_flag(info.have_tcid)
        .bind_flag(info.have_ref_url)
        .bind_flag(info.have_user_data)
        .bind_flag(false)
        .bind_flag(info.correct_filename)
        .bind(static_cast<int64_t>(info.file_size))
        .bind(static_cast<int64_t>(info.downloaded_size))
        .bind_blob(info.key)
        .bind(need_dl_num(info))
        .bind(seed_path_len(info))
        .bind(static_cast<int64_t>(info.file_name.size()))
        .bind(static_cast<int64_t>(info.file_path.size()))
        .bind(static_cast<int64_t>(info.user_data.size()))
        .bind(info.total_file_num)
        .bind(info.file_name_eigenvalue)
        .bind(info.start_time)
        .bind(info.finish_time)
        .bind(info.deleted_time)
        .bind(info.fail_code);
    DRAVEX_TRY(insert.run());
  }
  task.change_flags = 0;
  return SUCCESS;
}

result dt_add_task_to_file(dt_task& task) {
  DRAVEX_TRY(dt_save_task_to_file(task));
  const task_info& info = task.info;
  store_statement ext{store_sql::INSERT_TASK_INFO_EXT};
  ext.bind(info.task_id)
      .bind_text(info.is_bt() ? "" : info.url)
      .bind_text(info.have_ref_url ? info.referrer : "");
  ext.bind_text(info.have_name ? info.file_name : "").bind_text(info.file_path);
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
  return store_statement{store_sql::UPDATE_TASK_TCID}.bind_blob(tcid).bind(task_id).run();
}

result dt_save_task_user_data_to_file(uint32_t task_id, const dt_task& task) {
  return store_statement{store_sql::UPDATE_TASK_USER_DATA}
      .bind_blob(bytes_of(task.info.user_data))
      .bind(task_id)
      .run();
}

result dt_save_bt_task_need_dl_file_change_to_file(uint32_t task_id, std::span<const uint16_t> old_selection,
                                                   std::span<const uint16_t> new_selection) {
  DRAVEX_TRY(dt_begin_transaction());
  for (const uint16_t index : old_selection)
    if (!std::ranges::binary_search(new_selection, index))
      ignore_result(store_statement{store_sql::DELETE_BT_SUB_FILE}.bind(task_id).bind(index).run());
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
  return update.changes() > 0 ? SUCCESS : insert_sub_file(task_id, file);
}

result dt_update_bt_magnet_task_info_to_file(const dt_task& task) {
  const task_info& info = task.info;
  DRAVEX_TRY(store_statement{store_sql::UPDATE_BT_MAGNET_TASK_INFO}
                 .bind_flag(info.correct_filename)
                 .bind(static_cast<int64_t>(info.file_size))
                 .bind(need_dl_num(info))
                 .bind(static_cast<int64_t>(info.file_name.size()))
                 .bind(info.total_file_num)
                 .bind(info.file_name_eigenvalue)
                 .bind(info.task_id)
                 .run());
  DRAVEX_TRY(dt_save_task_name_to_file(info.task_id, info.file_name));
  DRAVEX_TRY(dt_begin_transaction());
  for (const sub_file& file : info.sub_files) ignore_result(insert_sub_file(info.task_id, file));
  return dt_end_transaction();
}

result dt_load_tasks_from_store(const std::function<result(std::unique_ptr<dt_task>)>& each) {
  store_statement rows{store_sql::GET_TASK_INFO};
  for (bool row = true;;) {
    DRAVEX_TRY(rows.step(row));
    if (!row) return SUCCESS;
    if (rows.column_is_null(15)) continue;
    auto task = std::make_unique<dt_task>();
    task_info& info = task->info;
    info.task_id = static_cast<uint32_t>(rows.column_int(0));
    info.is_vod = rows.column_flag(1);
    info.is_remote = rows.column_flag(2);
    info.type = static_cast<task_type>(rows.column_int(3) & 0xF);
    info.state = static_cast<dt_task_state>(rows.column_int(4) & 0xF);
    info.is_deleted = rows.column_flag(5);
    info.have_name = rows.column_flag(6);
    info.check_data = rows.column_flag(7);
    info.have_tcid = rows.column_flag(8);
    info.have_ref_url = rows.column_flag(9);
    info.have_user_data = rows.column_flag(10);
    info.correct_filename = rows.column_flag(12);
    info.file_size = static_cast<uint64_t>(rows.column_int(13));
    info.downloaded_size = static_cast<uint64_t>(rows.column_int(14));
    const std::string key = rows.column_text(15);
    std::copy_n(key.begin(), std::min(key.size(), info.key.size()), info.key.begin());
    info.total_file_num = static_cast<uint32_t>(rows.column_int(21));
    info.file_name_eigenvalue = static_cast<uint32_t>(rows.column_int(22));
    info.start_time = static_cast<uint32_t>(rows.column_int(23));
    info.finish_time = static_cast<uint32_t>(rows.column_int(24));
    info.deleted_time = static_cast<uint32_t>(rows.column_int(25));
    info.fail_code = static_cast<uint32_t>(rows.column_int(26));
    if (info.state > dt_task_state::FAILED || static_cast<uint8_t>(info.type) >= TASK_TYPE_COUNT) continue;

    store_statement ext{store_sql::GET_TASK_EXT};
    bool found = false;
    DRAVEX_TRY(ext.bind(info.task_id).step(found));
    if (found) {
      info.url = ext.column_text(0);
      info.referrer = ext.column_text(1);
      info.file_name = ext.column_text(2);
      info.file_path = ext.column_text(3);
      const std::string tcid = ext.column_text(4);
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
        info.selection.push_back(info.sub_files.back().index);
      }
    }
    DRAVEX_TRY(each(std::move(task)));
  }
}

std::optional<running_list> dt_get_running_tasks_from_file() {
  store_statement statement{store_sql::GET_RUNNING_TASKS};
  bool row = false;
  if (statement.step(row) != SUCCESS || !row) return std::nullopt;
  const std::vector<uint32_t> ids = decode_ids(statement.column_text(0));
  running_list list{};
  std::copy_n(ids.begin(), std::min(ids.size(), list.size()), list.begin());
  return list;
}

result dt_save_running_tasks_to_file(const running_list& ids) {
  return save_list(store_sql::UPDATE_RUNNING_TASK, store_sql::INSERT_RUNNING_TASK, encode_ids(ids));
}

result dt_get_order_list_from_file(std::vector<uint32_t>& ids) {
  store_statement statement{store_sql::GET_ORDER_LIST};
  bool row = false;
  DRAVEX_TRY(statement.step(row));
  ids = row ? decode_ids(statement.column_text(0)) : std::vector<uint32_t>{};
  return SUCCESS;
}

result dt_save_order_list_to_file(std::span<const uint32_t> ids) {
  return save_list(store_sql::UPDATE_ORDER_LIST, store_sql::INSERT_ORDER_LIST, encode_ids(ids));
}

}  // namespace dravex
