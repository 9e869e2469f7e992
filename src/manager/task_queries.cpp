// The queries on existing tasks, as the host and the control interfaces call them; the operations are in
// task_operations.cpp.
#include <algorithm>
#include <cstring>

#include "manager/engine_wrappers.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/user_data.h"
#include "manager/utilities.h"
#include "platform/codecs/hex.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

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

// The flag tells whether the file has its final name; a name without a tag may still lie as "<name>.tmp".
result dt_get_task_info(uint32_t task_id, ogm_task_info& info) {
  return dt_with_task(task_id, [&](dt_task& task) { return fill_task_info(task, info, false); });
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
  return dt_with_task(task_id, [&](dt_task& task) {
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
  return dt_with_task(task_id, [&](dt_task& task) {
    const task_type type = task.info.type;
    if (type != task_type::URL && type != task_type::EMULE && type != task_type::PICKCODE)
      return INVALID_TASK_TYPE;
    return copy_link(task.info, buffer, length);
  });
}

result dt_get_bt_magnet_task_url(uint32_t task_id, char* buffer, uint32_t& length) {
  return dt_with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::MAGNET) return INVALID_TASK_TYPE;
    return copy_link(task.info, buffer, length);
  });
}

result dt_get_p2sp_task_ref_url(uint32_t task_id, char* buffer, uint32_t& length) {
  return dt_with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::URL) return INVALID_TASK_TYPE;
    if (!task.info.have_ref_url) return INVALID_URL;
    return copy_text(task.info.referrer, buffer, length);
  });
}

result dt_get_task_hsc_info(uint32_t task_id, decltype(dt_task::hsc_record)& record) {
  return dt_with_task(task_id, [&](dt_task& task) {
    record = task.hsc_record;
    return SUCCESS;
  });
}

result dt_get_quenzo_task_info(uint32_t task_id, decltype(dt_task::quenzo_record)& record) {
  return dt_with_task(task_id, [&](dt_task& task) {
    record = task.quenzo_record;
    return SUCCESS;
  });
}

result dt_get_task_ref_url(uint32_t task_id, std::string& url) {
  return dt_with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::URL && task.info.type != task_type::PICKCODE) return INVALID_TASK_TYPE;
    if (!task.info.have_ref_url) return INVALID_URL;
    url = task.info.referrer;
    return SUCCESS;
  });
}

result dt_get_task_tcid(uint32_t task_id, std::string& text) {
  return dt_with_task(task_id, [&](dt_task& task) {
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
  return dt_with_task(task_id, [&](dt_task& task) {
    if (task.info.type != task_type::CID_SIZE_GCID) return INVALID_TASK_TYPE;
    text = str2hex(task.info.key);
    return SUCCESS;
  });
}

result dt_get_bt_task_seed_file(uint32_t task_id, std::string& path) {
  return dt_with_task(task_id, [&](dt_task& task) {
    if (!task.info.is_bt()) return INVALID_TASK_TYPE;
    if (task.info.seed_path.empty()) return INVALID_SEED_FILE;
    path = task.info.seed_path;
    return SUCCESS;
  });
}

result dt_get_bt_file_info(uint32_t task_id, uint32_t file_index, ogm_bt_file_info& info) {
  return dt_with_task(task_id, [&](dt_task& task) {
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
  return dt_with_task(task_id, [&](dt_task& task) {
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
  return dt_with_task(task_id, [&](dt_task& task) {
    if (!task.info.have_user_data) return INVALID_USER_DATA;
    if (const auto value = find_user_item(task.info.user_data, user_item::QUENZO_MODE);
        value && value->size() >= 4)
      std::memcpy(&mode, value->data(), 4);
    return SUCCESS;
  });
}

}  // namespace dravex
