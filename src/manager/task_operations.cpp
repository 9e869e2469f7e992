// The operations on existing tasks, as the host and the control interfaces call them; the queries are in
// task_queries.cpp.
#include <algorithm>
#include <iterator>

#include "manager/control_hooks.h"
#include "manager/engine_binding.h"
#include "manager/engine_wrappers.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/user_data.h"
#include "manager/utilities.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr uint32_t SELECT_REPLACE = 0;
constexpr uint32_t SELECT_ADD = 1;

// The remote-control client describes a task again after news of it.
void tell_remote_of_change(uint32_t task_id) {
  if (const auto& hook = manager_control_hooks().remote_task_changed) hook(task_id);
}

void close_read_handle(dt_task& task) {
  if (task.info.state == dt_task_state::SUCCESS) task.read_handle.reset();
}

void sync() {
  dt_mgr().need_sync_db = true;
}

// The selection with the given files added. The list is counted as given, as a replacing one is; then the
// files that the torrent does not have are passed over, and one given twice or selected already counts once.
result widened_selection(const task_info& info, std::span<const uint32_t> indexes,
                         std::vector<uint16_t>& selection) {
  if (info.selection.empty()) return INVALID_FILE_NUM;
  std::vector<uint16_t> added;
  DRAVEX_TRY(dt_check_and_sort_bt_file_index(indexes, info.selection, info.total_file_num, added));
  selection.clear();
  std::ranges::merge(info.selection, added, std::back_inserter(selection));
  return SUCCESS;
}

}  // namespace

result dt_start_task(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task& task) {
    sync();
    const dt_task_state state = dt_get_task_state(task);
    if (state != dt_task_state::PAUSED && state != dt_task_state::FAILED) return INVALID_TASK_STATE;
    const result code = dt_start_task_impl(task);
    if (code == SUCCESS || code == START_REFUSED) dt_post_next();
    if (code == SUCCESS) tell_remote_of_change(task_id);
    return code;
  });
}

result dt_stop_task(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task& task) {
    sync();
    if (task.info.is_vod) return dt_stop_vod_task_impl(task);
    result code = SUCCESS;
    switch (dt_get_task_state(task)) {
      case dt_task_state::WAITING: code = dt_stop_task_impl(task); break;
      case dt_task_state::RUNNING:
        task.stop_requested = true;
        dt_mgr().have_waiting_stop = true;
        break;
      case dt_task_state::SUCCESS: close_read_handle(task); return INVALID_TASK_STATE;
      default: return INVALID_TASK_STATE;
    }
    if (code == SUCCESS) dt_post_next();
    if (code == SUCCESS) tell_remote_of_change(task_id);
    return code;
  });
}

result dt_delete_task(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task& task) {
    sync();
    const dt_task_state state = dt_get_task_state(task);
    if (state == dt_task_state::DELETED) return SUCCESS;
    if (state == dt_task_state::RUNNING) ignore_result(dt_stop_task_impl(task));
    task.info.deleted_time = ka_time();
    close_read_handle(task);
    const result code = task.info.is_vod ? dt_destroy_task_impl(task_id, true) : dt_delete_task_impl(task);
    if (code == SUCCESS) dt_post_next();
    if (code == SUCCESS) tell_remote_of_change(task_id);
    return code;
  });
}

result dt_recover_task(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task& task) {
    sync();
    if (dt_get_task_state(task) != dt_task_state::DELETED) return SUCCESS;
    const result code = dt_recover_task_impl(task);
    if (code == SUCCESS) dt_post_next();
    return code;
  });
}

namespace {

result destroy_dropped(dt_task& task, bool delete_files) {
  sync();
  if (dt_get_task_state(task) == dt_task_state::RUNNING) ignore_result(dt_stop_task_impl(task));
  task.info.deleted_time = ka_time();
  close_read_handle(task);
  const uint32_t task_id = task.info.task_id;
  const auto type = static_cast<uint32_t>(task.info.type);  // the record goes with the task
  const result code = dt_destroy_task_impl(task_id, delete_files || task.info.is_vod);
  if (code == SUCCESS) dt_post_next();
  if (const auto& hook = manager_control_hooks().remote_task_destroyed; code == SUCCESS && hook)
    hook(task_id, type);
  return code;
}

}  // namespace

// The row leaves the store's file before anything else happens to the task, so that a destroy that has
// answered never comes back after a kill. When the file cannot be written the row goes back, and the task
// is as it was.
result dt_stage_destroy_task(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task&) { return dt_disable_task_in_file(task_id); });
}

result dt_settle_destroy_task(uint32_t task_id, bool delete_files, result staged, result saved) {
  if (staged != SUCCESS) return staged;
  dt_task* task = dt_get_task_from_map(task_id);
  // Another call of the same save may have destroyed it already.
  if (task == nullptr) return INVALID_TASK_ID;
  if (saved != SUCCESS) {
    ignore_result(dt_add_task_to_file(*task));
    return saved;
  }
  return destroy_dropped(*task, delete_files);
}

result dt_destroy_task(uint32_t task_id, bool delete_files) {
  const result staged = dt_stage_destroy_task(task_id);
  return dt_settle_destroy_task(task_id, delete_files, staged,
                                staged == SUCCESS ? dt_commit_tasks() : SUCCESS);
}

result dt_destory_multi_task(std::span<const ogm_destroy_entry> entries) {
  // The caller's array is copied before anything is destroyed.
  const std::vector<ogm_destroy_entry> copy{entries.begin(), entries.end()};
  std::vector<result> staged;
  bool dropped = false;
  for (const ogm_destroy_entry& entry : copy) {
    staged.push_back(dt_stage_destroy_task(entry.task_id));
    dropped = dropped || staged.back() == SUCCESS;
  }
  const result saved = dropped ? dt_commit_tasks() : SUCCESS;
  for (size_t i = 0; i < copy.size(); ++i)
    ignore_result(dt_settle_destroy_task(copy[i].task_id, copy[i].delete_files != 0, staged[i], saved));
  return saved;
}

result dt_rename_task(uint32_t task_id, std::string_view name) {
  return dt_with_task(task_id, [&](dt_task& task) {
    if (task.info.is_vod) return INVALID_TASK_ID;
    sync();
    if (task.info.is_bt()) return INVALID_TASK_TYPE;
    if (dt_get_task_state(task) != dt_task_state::SUCCESS) return INVALID_TASK_STATE;
    if (!is_plain_file_name(name)) return INVALID_FILE_NAME;
    close_read_handle(task);
    return dt_rename_task_impl(task, name);
  });
}

result dt_pri_level_up(uint32_t task_id, uint32_t places) {
  return dt_with_task(task_id, [&](dt_task&) { return dt_pri_level_up_impl(task_id, places); });
}

result dt_pri_level_down(uint32_t task_id, uint32_t places) {
  return dt_with_task(task_id, [&](dt_task&) { return dt_pri_level_down_impl(task_id, places); });
}

result dt_modify_bt_need_download_file_index(uint32_t task_id, std::span<const uint32_t> indexes,
                                             uint32_t mode) {
  if (mode != SELECT_REPLACE && mode != SELECT_ADD) return OGM_SELECTION_MODE_UNSUPPORTED;
  return dt_with_task(task_id, [&](dt_task& task) {
    task_info& info = task.info;
    if (!info.is_bt()) return INVALID_TASK_TYPE;
    const dt_task_state state = dt_get_task_state(task);
    if (state == dt_task_state::DELETED) return INVALID_TASK_STATE;
    close_read_handle(task);
    std::vector<uint16_t> selection;
    if (mode == SELECT_REPLACE) {
      DRAVEX_TRY(dt_check_and_sort_bt_file_index(indexes, {}, info.total_file_num, selection));
    } else {
      DRAVEX_TRY(widened_selection(info, indexes, selection));
    }
    if (selection.empty()) return OGM_EMPTY_SELECTION;
    if (selection == info.selection) return INVALID_FILE_INDEX_ARRAY;
    if (state == dt_task_state::RUNNING) ignore_result(dt_stop_task_impl(task));
    DRAVEX_TRY(dt_save_bt_task_need_dl_file_change_to_file(task_id, info.selection, selection));
    // Files that stay keep their progress; new ones take their sizes from the torrent.
    std::vector<sub_file> files;
    for (const uint16_t index : selection) {
      const auto kept = std::ranges::find(info.sub_files, index, &sub_file::index);
      files.push_back(kept != info.sub_files.end() ? *kept : sub_file{.index = index});
    }
    if (!info.seed_path.empty()) ignore_result(dt_fill_sizes_from_torrent(info.seed_path, files));
    info.sub_files = std::move(files);
    info.selection = std::move(selection);
    info.file_size = 0;
    for (const sub_file& file : info.sub_files) info.file_size += file.size;
    dt_set_task_change(task, change::FILE_SIZE | change::NAME);
    DRAVEX_TRY(dt_save_task_to_file(task));
    sync();
    dt_set_task_state(task, dt_task_state::WAITING);
    // A finished task was out of the order list; it must be in it to start again.
    if (std::ranges::count(dt_mgr().order, task_id) == 0) DRAVEX_TRY(dt_add_task_to_order_list(task));
    dt_post_next();
    return SUCCESS;
  });
}

result dt_set_task_quenzo_mode(uint32_t task_id, uint32_t mode) {
  return dt_with_task(task_id, [&](dt_task& task) {
    if (task.info.is_vod) return INVALID_TASK_ID;
    return dt_set_task_quenzo_mode_impl(task, mode);
  });
}

result dt_open_high_speed_channel(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task& task) {
    sync();
    if (dt_get_task_state(task) != dt_task_state::RUNNING) return OGM_TASK_NOT_RUNNING;
    task_hsc_info hsc{};
    if (iog_get_hsc_info(task.inner_id, &hsc) == SUCCESS) {
      if (hsc.state == OG_HSC_ASKING) return OGM_HSC_REQUESTING;
      if (hsc.state == OG_HSC_ON) return OGM_HSC_ALREADY_ON;
    }
    const result code = iog_high_speed_channel_switch(task.inner_id, 1u);
    if (code == SUCCESS) dt_post_next();
    return code;
  });
}

result dt_open_quenzo_channel(uint32_t task_id) {
  return dt_with_task(task_id, [&](dt_task& task) {
    sync();
    if (dt_get_task_state(task) != dt_task_state::RUNNING) return OGM_TASK_NOT_RUNNING;
    const result code = iog_quenzo_commit_new(task.inner_id);
    if (code == SUCCESS) dt_post_next();
    return code;
  });
}

result zo_add_server_resource(uint32_t task_id, const ogm_server_resource& resource) {
  return dt_with_task(task_id, [&](dt_task& task) { return dt_add_server_resource_impl(task, resource); });
}

result zo_add_peer_resource(uint32_t task_id, const ogm_peer_resource& resource) {
  return dt_with_task(task_id, [&](dt_task& task) { return dt_add_peer_resource_impl(task, resource); });
}

result dt_task_set_brondel_url_to_user_data(uint32_t task_id, std::string_view url) {
  if (task_id == 0 || url.empty()) return INVALID_ARGUMENT;
  return dt_with_task(task_id, [&](dt_task& task) {
    task_info& info = task.info;
    // Items are added to a block only when it is one; anything else in its place is kept as it is.
    if (!info.user_data.empty() && !is_valid_user_data(info.user_data, USER_DATA_HEADER))
      return INVALID_USER_DATA;
    std::string block = info.user_data;
    std::string value{url};
    value.push_back('\0');
    DRAVEX_TRY(append_user_item(block, user_item::BRONDEL_URL, value));
    info.user_data = std::move(block);
    info.have_user_data = true;
    return dt_save_task_user_data_to_file(task_id, task);
  });
}

}  // namespace dravex
