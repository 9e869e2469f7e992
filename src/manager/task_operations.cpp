// The operations on existing tasks and the queries, as the host and the control interfaces call them.
#include <algorithm>
#include <cstring>

#include "manager/control_hooks.h"
#include "manager/engine_binding.h"
#include "manager/engine_wrappers.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/user_data.h"
#include "manager/utilities.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr uint32_t SELECT_REPLACE = 0;
constexpr uint32_t SELECT_ADD = 1;

// The task, while the list is not loading.
result find_task(uint32_t task_id, dt_task*& task) {
  if (dt_mgr().locked) return OGM_BUSY;
  task = dt_get_task_from_map(task_id);
  return task == nullptr ? INVALID_TASK_ID : SUCCESS;
}

template <typename Body>
result with_task(uint32_t task_id, Body body) {
  dt_task* task = nullptr;
  DRAVEX_TRY(find_task(task_id, task));
  return body(*task);
}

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

std::string displayed_name(const dt_task& task) {
  std::string name = task.info.file_name;
  if (const auto tag = zo_find_time_tag(name)) name.erase(tag->first, tag->second);
  if (task.info.type == task_type::PICKCODE && task.info.state != dt_task_state::SUCCESS &&
      name.ends_with(')')) {
    const size_t open = name.rfind('(');
    if (open != std::string::npos && name.size() - open >= 10 && name.size() - open <= 22) name.resize(open);
  }
  return name;
}

}  // namespace

result fill_task_info(const dt_task& task, ogm_task_info& info, bool reported) {
  const task_info& source = task.info;
  info = {};
  info.task_id = source.task_id;
  info.state =
      reported ? static_cast<uint32_t>(dt_get_task_state(task)) : static_cast<uint32_t>(source.state);
  info.type = static_cast<uint32_t>(source.type);
  info.file_size = source.file_size;
  info.downloaded_size = source.state == dt_task_state::SUCCESS ? source.file_size : source.downloaded_size;
  info.start_time = source.start_time;
  info.finish_time = source.finish_time;
  info.deleted_time = source.deleted_time;
  info.fail_code = source.fail_code;
  info.total_file_num = source.total_file_num;
  info.is_deleted = source.is_deleted ? 1 : 0;
  info.is_remote = source.is_remote ? 0xFFFFFFFF : 0;
  info.rename_done = source.rename_done ? 0xFFFFFFFF : 0;
  if (source.type == task_type::PICKCODE) {
    std::string code;
    ignore_result(zo_parse_pickcode_url(source.url, code, info.pickcode_kind));
  }
  if (source.is_vod) return SUCCESS;
  if (source.file_path.empty()) return INVALID_FILE_PATH;
  if (source.have_name && source.file_name.empty()) return INVALID_FILE_NAME;
  copy_to_field(info.file_path, reported ? source.file_path : with_separator(source.file_path));
  copy_to_field(info.file_name, reported ? source.file_name : displayed_name(task));
  return SUCCESS;
}

result dt_start_task(uint32_t task_id) {
  return with_task(task_id, [&](dt_task& task) {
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
  return with_task(task_id, [&](dt_task& task) {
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
  return with_task(task_id, [&](dt_task& task) {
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
  return with_task(task_id, [&](dt_task& task) {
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
  return with_task(task_id, [&](dt_task&) { return dt_disable_task_in_file(task_id); });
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
  return with_task(task_id, [&](dt_task& task) {
    if (task.info.is_vod) return INVALID_TASK_ID;
    sync();
    if (task.info.is_bt()) return INVALID_TASK_TYPE;
    if (dt_get_task_state(task) != dt_task_state::SUCCESS) return INVALID_TASK_STATE;
    close_read_handle(task);
    return dt_rename_task_impl(task, name);
  });
}

result dt_pri_level_up(uint32_t task_id, uint32_t places) {
  return with_task(task_id, [&](dt_task&) { return dt_pri_level_up_impl(task_id, places); });
}

result dt_pri_level_down(uint32_t task_id, uint32_t places) {
  return with_task(task_id, [&](dt_task&) { return dt_pri_level_down_impl(task_id, places); });
}

result dt_modify_bt_need_download_file_index(uint32_t task_id, std::span<const uint32_t> indexes,
                                             uint32_t mode) {
  if (mode != SELECT_REPLACE && mode != SELECT_ADD) return OGM_SELECTION_MODE_UNSUPPORTED;
  return with_task(task_id, [&](dt_task& task) {
    task_info& info = task.info;
    if (!info.is_bt()) return INVALID_TASK_TYPE;
    const dt_task_state state = dt_get_task_state(task);
    if (state == dt_task_state::DELETED) return INVALID_TASK_STATE;
    close_read_handle(task);
    std::vector<uint16_t> selection;
    if (mode == SELECT_REPLACE) {
      DRAVEX_TRY(dt_check_and_sort_bt_file_index(indexes, {}, info.total_file_num, selection));
    } else {
      if (info.selection.empty()) return INVALID_FILE_NUM;
      std::vector<uint32_t> merged{info.selection.begin(), info.selection.end()};
      merged.insert(merged.end(), indexes.begin(), indexes.end());
      DRAVEX_TRY(dt_check_and_sort_bt_file_index(
          merged, {}, std::max<uint32_t>(info.total_file_num, static_cast<uint32_t>(merged.size())),
          selection));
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
  return with_task(task_id, [&](dt_task& task) {
    if (task.info.is_vod) return INVALID_TASK_ID;
    return dt_set_task_quenzo_mode_impl(task, mode);
  });
}

result dt_open_high_speed_channel(uint32_t task_id) {
  return with_task(task_id, [&](dt_task& task) {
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
  return with_task(task_id, [&](dt_task& task) {
    sync();
    if (dt_get_task_state(task) != dt_task_state::RUNNING) return OGM_TASK_NOT_RUNNING;
    const result code = iog_quenzo_commit_new(task.inner_id);
    if (code == SUCCESS) dt_post_next();
    return code;
  });
}

result zo_add_server_resource(uint32_t task_id, const ogm_server_resource& resource) {
  return with_task(task_id, [&](dt_task& task) { return dt_add_server_resource_impl(task, resource); });
}

result zo_add_peer_resource(uint32_t task_id, const ogm_peer_resource& resource) {
  return with_task(task_id, [&](dt_task& task) { return dt_add_peer_resource_impl(task, resource); });
}

// The flag tells whether the file has its final name; a name without a tag may still lie as "<name>.tmp".
result dt_get_task_info(uint32_t task_id, ogm_task_info& info) {
  return with_task(task_id, [&](dt_task& task) { return fill_task_info(task, info, false); });
}

result dt_og_get_task_info(uint32_t engine_id, ogm_task_info& info) {
  og_task_info row{};
  const auto call = current_engine_port().get_task_info;
  if (call == nullptr) return NOT_IMPLEMENT;
  DRAVEX_TRY(static_cast<result>(call(engine_id, &row)));
  info = {};
  info.task_id = row.task_id;
  info.state = row.state;
  info.type = OGM_TASK_CID;
  info.file_size = row.file_size;
  info.downloaded_size = row.downloaded_size;
  info.start_time = row.start_time;
  info.finish_time = row.last_run_time;
  info.fail_code = row.error_code;
  info.rename_done = 1;
  return SUCCESS;
}

result dt_get_task_running_status(uint32_t task_id, ogm_running_status& status) {
  return dt_mgr().locked ? OGM_BUSY : dt_get_running_task(task_id, status);
}

namespace {

// A link that remote control gave the task, else the task's own: its URL, or for a magnet task its link.
std::optional<std::string_view> link_of(const task_info& info) {
  for (const user_item type : {user_item::BRONDEL_URL, user_item::MAGNET_URL}) {
    if (type == user_item::MAGNET_URL && info.type != task_type::MAGNET) break;
    if (const auto item = find_user_item(info.user_data, type)) return item->substr(0, item->find('\0'));
  }
  if (info.type == task_type::MAGNET || info.url.empty()) return std::nullopt;
  return info.url;
}

// Copies without a terminating zero; the length needed is written back either way.
result copy_text(std::string_view text, char* buffer, uint32_t& length) {
  const uint32_t room = length;
  length = static_cast<uint32_t>(text.size());
  if (buffer == nullptr || room < text.size()) return NOT_ENOUGH_BUFFER;
  text.copy(buffer, text.size());
  return SUCCESS;
}

result copy_link(const task_info& info, char* buffer, uint32_t& length) {
  const auto link = link_of(info);
  return link ? copy_text(*link, buffer, length) : INVALID_URL;
}

}  // namespace

result dt_get_task_url(uint32_t task_id, std::string& url) {
  return with_task(task_id, [&](dt_task& task) {
    const task_type type = task.info.type;
    if (type != task_type::URL && type != task_type::EMULE && type != task_type::MAGNET &&
        type != task_type::PICKCODE)
      return INVALID_TASK_TYPE;
    const auto link = link_of(task.info);
    if (!link || link->empty()) return INVALID_URL;
    url = *link;
    return SUCCESS;
  });
}

result dt_get_p2sp_task_url(uint32_t task_id, char* buffer, uint32_t& length) {
  return with_task(task_id, [&](dt_task& task) {
    const task_type type = task.info.type;
    if (type != task_type::URL && type != task_type::EMULE && type != task_type::PICKCODE)
      return INVALID_TASK_TYPE;
    return copy_link(task.info, buffer, length);
  });
}

result dt_get_bt_magnet_task_url(uint32_t task_id, char* buffer, uint32_t& length) {
  return with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::MAGNET) return INVALID_TASK_TYPE;
    return copy_link(task.info, buffer, length);
  });
}

result dt_get_p2sp_task_ref_url(uint32_t task_id, char* buffer, uint32_t& length) {
  return with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::URL) return INVALID_TASK_TYPE;
    if (!task.info.have_ref_url) return INVALID_URL;
    return copy_text(task.info.referrer, buffer, length);
  });
}

result dt_get_task_hsc_info(uint32_t task_id, decltype(dt_task::hsc_record)& record) {
  return with_task(task_id, [&](dt_task& task) {
    record = task.hsc_record;
    return SUCCESS;
  });
}

result dt_get_quenzo_task_info(uint32_t task_id, decltype(dt_task::quenzo_record)& record) {
  return with_task(task_id, [&](dt_task& task) {
    record = task.quenzo_record;
    return SUCCESS;
  });
}

result dt_task_set_brondel_url_to_user_data(uint32_t task_id, std::string_view url) {
  if (task_id == 0 || url.empty()) return INVALID_ARGUMENT;
  return with_task(task_id, [&](dt_task& task) {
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

result dt_get_task_ref_url(uint32_t task_id, std::string& url) {
  return with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::URL && task.info.type != task_type::PICKCODE) return INVALID_TASK_TYPE;
    if (!task.info.have_ref_url) return INVALID_URL;
    url = task.info.referrer;
    return SUCCESS;
  });
}

result dt_get_task_tcid(uint32_t task_id, std::string& text) {
  return with_task(task_id, [&](dt_task& task) {
    const task_info& info = task.info;
    if (info.type == task_type::CID) {
      text = str2hex(info.key);
      return SUCCESS;
    }
    if (info.type != task_type::URL && info.type != task_type::CID_SIZE_GCID) return INVALID_TASK_TYPE;
    if (!info.have_tcid) return INVALID_TCID;
    text = str2hex(info.tcid);
    return SUCCESS;
  });
}

result dt_get_task_gcid(uint32_t task_id, std::string& text) {
  return with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::CID_SIZE_GCID) return INVALID_TASK_TYPE;
    text = str2hex(task.info.key);
    return SUCCESS;
  });
}

result dt_get_bt_task_seed_file(uint32_t task_id, std::string& path) {
  return with_task(task_id, [&](dt_task& task) {
    if (!task.info.is_bt()) return INVALID_TASK_TYPE;
    if (task.info.seed_path.empty()) return INVALID_SEED_FILE;
    path = task.info.seed_path;
    return SUCCESS;
  });
}

result dt_get_bt_file_info(uint32_t task_id, uint32_t file_index, ogm_bt_file_info& info) {
  return with_task(task_id, [&](dt_task& task) {
    if (!task.info.is_bt()) return INVALID_TASK_TYPE;
    const auto file = std::ranges::find(task.info.sub_files, file_index,
                                        [](const sub_file& each) { return uint32_t{each.index}; });
    if (file == task.info.sub_files.end()) return ZO_INVALID_FILE_INDEX;
    info = {.file_index = file->index,
            .one = 1,
            .status = file->status == 1 && task.info.state != dt_task_state::RUNNING ? 0u : file->status,
            .file_size = file->size,
            .downloaded_size = file->downloaded,
            .fail_code = file->fail_code};
    return SUCCESS;
  });
}

result dt_get_task_user_data(uint32_t task_id, void* buffer, uint32_t& length) {
  return with_task(task_id, [&](dt_task& task) {
    if (!task.info.have_user_data) return INVALID_USER_DATA;
    const auto text = common_user_text(task.info.user_data);
    if (!text) return INVALID_USER_DATA;
    const auto needed = static_cast<uint32_t>(text->size() + 1);
    if (buffer == nullptr || length < needed) {
      length = needed;
      return NOT_ENOUGH_BUFFER;
    }
    std::memcpy(buffer, text->data(), text->size());
    static_cast<char*>(buffer)[text->size()] = '\0';
    length = needed;
    return SUCCESS;
  });
}

result dt_get_task_id_by_state(uint32_t state, uint32_t* ids, uint32_t& count) {
  if (dt_mgr().locked) return OGM_BUSY;
  const uint32_t room = ids == nullptr ? 0 : count;
  uint32_t found = 0;
  result code = SUCCESS;
  if (state == OGM_STATE_RUNNING && dt_mgr().running_task_num == 0) {
    count = 0;
    return SUCCESS;
  }
  for (const auto& [id, task] : dt_mgr().tasks) {
    if (static_cast<uint32_t>(dt_get_task_state(*task)) != state || task->info.is_vod) continue;
    if (found < room) {
      ids[found] = id;
    } else {
      code = NOT_ENOUGH_BUFFER;
    }
    ++found;
  }
  count = found;
  return code;
}

result dt_get_all_task_ids(uint32_t* ids, uint32_t& count) {
  if (dt_mgr().locked) return OGM_BUSY;
  std::vector<uint32_t> all;
  for (const auto& [id, task] : dt_mgr().tasks)
    if (!task->info.is_vod) all.push_back(id);
  const uint32_t room = count;
  count = static_cast<uint32_t>(all.size());
  if (ids == nullptr || room < all.size()) return NOT_ENOUGH_BUFFER;
  std::ranges::copy(all, ids);
  return SUCCESS;
}

result dt_get_pri_id_list(uint32_t* ids, uint32_t& count) {
  if (dt_mgr().locked) return OGM_BUSY;
  std::vector<uint32_t> listed;
  for (const uint32_t id : dt_mgr().order) {
    const dt_task* task = dt_get_task_from_map(id);
    if (task != nullptr && !task->info.is_vod) listed.push_back(id);
  }
  const uint32_t room = count;
  count = static_cast<uint32_t>(listed.size());
  if (ids == nullptr || room < listed.size()) return NOT_ENOUGH_BUFFER;
  std::ranges::copy(listed, ids);
  return SUCCESS;
}

result dt_get_task_id_by_eigenvalue(const ogm_eigenvalue_param& param, uint32_t& task_id) {
  if (dt_mgr().locked) return OGM_BUSY;
  const auto type = static_cast<task_type>(param.type);
  eigenvalue key{};
  switch (type) {
    case task_type::BT:
    case task_type::CID:
    case task_type::CID_SIZE_GCID:
    case task_type::MAGNET: {
      content_id value{};
      if (param.hex_id == nullptr ||
          ka_string_to_cid({param.hex_id, strnlen(param.hex_id, 40)}, value) == FAILURE)
        return INVALID_EIGENVALUE;
      std::ranges::copy(value, key.begin());
      break;
    }
    case task_type::URL:
    case task_type::EMULE:
    case task_type::PICKCODE: {
      create_param lookup{.type = type,
                          .url = param.url == nullptr ? "" : std::string{param.url, param.url_length}};
      DRAVEX_TRY(dt_generate_eigenvalue(lookup, key));
      break;
    }
    default: return INVALID_TASK_TYPE;
  }
  return dt_is_task_exist(type, key, &task_id) ? SUCCESS : INVALID_TASK;
}

result dt_is_quenzo_task(uint32_t task_id, uint32_t& mode) {
  return with_task(task_id, [&](dt_task& task) {
    if (!task.info.have_user_data) return INVALID_USER_DATA;
    if (const auto value = find_user_item(task.info.user_data, user_item::QUENZO_MODE);
        value && value->size() >= 4)
      std::memcpy(&mode, value->data(), 4);
    return SUCCESS;
  });
}

}  // namespace dravex
