// Creating tasks: the host's request is copied, its name tagged, its record filled and checked, and the task
// stored as waiting at the end of the order list.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "manager/control_hooks.h"
#include "manager/engine_binding.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/user_data.h"
#include "manager/utilities.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

std::optional<std::string> text_of(const char* text, uint32_t length) {
  if (text == nullptr || length == 0) return std::nullopt;
  return std::string{text, length};
}

std::string cid_text(const char* text) {
  return text == nullptr ? std::string{} : std::string{text, strnlen(text, 40)};
}

// A share link needs a cookie; without a name of its own the service is asked for it.
result bind_pickcode_task(const dt_task& task, bool had_name) {
  std::string code;
  uint32_t kind = 0;
  DRAVEX_TRY(zo_parse_pickcode_url(task.info.url, code, kind));
  const auto cookie = common_user_text(task.info.user_data);
  if (!cookie || !cookie->starts_with(COOKIE_PREFIX) || cookie->size() <= COOKIE_PREFIX.size())
    return PICKCODE_NO_COOKIE;
  if (had_name) return SUCCESS;
  ignore_result(call_hook(manager_control_hooks().pickcode_task_parse_info, code, kind,
                          cookie->substr(COOKIE_PREFIX.size()), task.info.task_id));
  return SUCCESS;
}

}  // namespace

result dt_pickcode_parse_info_handler(std::string_view name, uint64_t size, uint32_t task_id) {
  dt_task* task = dt_get_task_from_map(task_id);
  if (task == nullptr) return SUCCESS;
  if (!name.empty()) ignore_result(dt_set_task_name(*task, name));
  dt_set_task_file_size(*task, size);
  return SUCCESS;
}

create_param copy_create_param(const ogm_create_task_param& param) {
  create_param copy{.type = static_cast<task_type>(param.type & 0xFF)};
  if (param.type >= TASK_TYPE_COUNT) copy.type = static_cast<task_type>(TASK_TYPE_COUNT);
  copy.path = text_of(param.file_path, param.file_path_length);
  copy.name = text_of(param.file_name, param.file_name_length);
  copy.url = text_of(param.url, param.url_length).value_or("");
  copy.referrer = text_of(param.referrer, param.referrer_length).value_or("");
  copy.seed_path = text_of(param.seed_path, param.seed_path_length);
  if (param.file_indexes != nullptr && param.file_index_count != 0)
    copy.file_indexes.emplace(param.file_indexes, param.file_indexes + param.file_index_count);
  copy.cid = cid_text(param.cid);
  copy.gcid = cid_text(param.gcid);
  copy.file_size = param.file_size;
  copy.remote = param.is_remote != 0;
  if (param.user_data != nullptr && param.user_data_length != 0)
    copy.user_data.emplace(static_cast<const char*>(param.user_data), param.user_data_length);
  return copy;
}

namespace {

// A new task's record, checked and numbered, in its first state. A duplicate's id goes to `existing`.
result make_task_record(create_param& param, bool vod, dt_task& task, uint32_t& existing) {
  task_info& info = task.info;
  DRAVEX_TRY(dt_init_task_info(param, info, existing));
  info.task_id = dt_create_task_id();
  info.is_vod = vod;
  info.is_remote = param.remote;
  if (info.type == task_type::FINISHED_FILE) {
    info.start_time = info.finish_time = ka_time();
    info.state = dt_task_state::SUCCESS;
    info.rename_done = true;
  } else {
    info.state = dt_task_state::WAITING;
  }
  task.change_flags = task.notify_flags = change::STATE;
  return SUCCESS;
}

// Enters a record into the store's file, the indexes and the list, taking back each step when a later one
// fails.
result enter_task(std::unique_ptr<dt_task> task) {
  const task_info& info = task->info;
  const uint32_t id = info.task_id;
  if (const result code = dt_add_task_to_file(*task); code != SUCCESS) {
    dt_decrease_task_id();
    return code;
  }
  const auto undo = [id](result code) {
    ignore_result(dt_disable_task_in_file(id));
    return code;
  };
  if (const result code = dt_add_task_eigenvalue(*task); code != SUCCESS) return undo(code);
  if (info.type != task_type::MAGNET &&
      dt_add_file_name_eigenvalue(info.file_name_eigenvalue, id, info.state) != SUCCESS) {
    dt_remove_task_eigenvalue(*task);
    return undo(FILE_ALREADY_EXIST);
  }
  // Asked first, since the list drops a record that it cannot take, and the indexes still point at it.
  if (dt_get_task_from_map(id) != nullptr) {
    dt_remove_task_eigenvalue(*task);
    return undo(MAP_DUPLICATE_KEY);
  }
  return dt_add_task_to_map(std::move(task));
}

// What a waiting task and a pick-code task need once they are listed. A failure removes the task again.
result settle_task(dt_task& task, bool had_name) {
  task_list& list = dt_mgr();
  const uint32_t id = task.info.task_id;
  if (task.info.state == dt_task_state::WAITING) {
    if (const result code = dt_add_task_to_order_list(task); code != SUCCESS) {
      ignore_result(dt_destroy_task_impl(id, false));
      return code;
    }
    ++list.waiting_task_num;
  }
  list.all_saved = false;
  if (task.info.type == task_type::PICKCODE) {
    const result code = bind_pickcode_task(task, had_name);
    if (code != SUCCESS) {
      ignore_result(dt_destroy_task_impl(id, false));
      return code;
    }
  }
  return SUCCESS;
}

}  // namespace

result dt_create_task_from(create_param param, uint32_t& task_id, bool vod) {
  task_id = 0;
  if (dt_mgr().locked) return OGM_BUSY;
  const bool had_name = param.name.has_value();
  auto task = std::make_unique<dt_task>();
  uint32_t existing = 0;
  if (const result code = make_task_record(param, vod, *task, existing); code != SUCCESS) {
    if (code == TASK_ALREADY_EXIST) task_id = existing;
    return code;
  }
  dt_task& added = *task;
  const uint32_t id = added.info.task_id;
  DRAVEX_TRY(enter_task(std::move(task)));
  DRAVEX_TRY(settle_task(added, had_name));
  task_id = id;
  return SUCCESS;
}

namespace {

// The folders that a creation makes for its task, taken away again (those still empty) unless the task is
// made: a call that answers an error leaves the disk as it found it.
class made_folders {
 public:
  explicit made_folders(std::string_view path) {
    std::string folder{path};
    while (!folder.empty() && !ka_dir_exist(folder)) {
      missing_.push_back(folder);
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      const size_t slash = folder.rfind('/');
      folder.resize(slash == std::string::npos ? 0 : slash + 1);
    }
    if (!missing_.empty()) ignore_result(ka_mkdir(path));
  }
  made_folders(const made_folders&) = delete;
  made_folders& operator=(const made_folders&) = delete;
  ~made_folders() {
    for (const std::string& folder : missing_) ignore_result(ka_rmdir(folder));  // the deepest first
  }
  void keep() { missing_.clear(); }

 private:
  std::vector<std::string> missing_;
};

result create_uncommitted(const ogm_create_task_param& param, uint32_t& task_id) {
  create_param copy = copy_create_param(param);
  if (copy.name && !is_plain_file_name(*copy.name)) return INVALID_FILE_NAME;
  // Every name is tagged with its creation time, which keeps it apart from files already on the disk;
  // a finished file keeps the name it has, and a pick-code task gets its name from the service.
  if (copy.name && copy.type != task_type::PICKCODE && copy.type != task_type::FINISHED_FILE) {
    std::string tagged;
    DRAVEX_TRY(zo_tag_file_name(*copy.name, tagged));
    copy.name = std::move(tagged);
  }
  made_folders folders{copy.path.value_or("")};
  const result code = dt_create_task_from(std::move(copy), task_id);
  dt_mgr().need_sync_db = true;
  if (code == SUCCESS) {
    folders.keep();
    dt_post_next();
  }
  return code;
}

}  // namespace

result dt_stage_create_task(const ogm_create_task_param& param, uint32_t& task_id) {
  return create_uncommitted(param, task_id);
}

result dt_settle_create_task(result staged, result saved, uint32_t& task_id) {
  if (staged != SUCCESS) return staged;
  if (saved == SUCCESS) return SUCCESS;
  ignore_result(dt_destroy_task_impl(task_id, false));
  task_id = 0;
  return saved;
}

result dt_create_task(const ogm_create_task_param& param, uint32_t& task_id) {
  const result staged = dt_stage_create_task(param, task_id);
  return dt_settle_create_task(staged, staged == SUCCESS ? dt_commit_tasks() : SUCCESS, task_id);
}

void dt_create_tasks(std::span<const ogm_create_task_param* const> params, std::span<result> results,
                     std::span<uint32_t> task_ids) {
  bool made = false;
  for (size_t i = 0; i < params.size(); ++i) {
    results[i] = params[i] == nullptr ? INVALID_ARGUMENT : dt_stage_create_task(*params[i], task_ids[i]);
    made = made || results[i] == SUCCESS;
  }
  const result saved = made ? dt_commit_tasks() : SUCCESS;
  for (size_t i = 0; i < params.size(); ++i)
    results[i] = dt_settle_create_task(results[i], saved, task_ids[i]);
}

result dt_create_shop_task(const ogm_shop_task_param& param, uint32_t& task_id) {
  create_param copy{.type = task_type::URL};
  copy.url = text_of(param.url, param.url_length).value_or("");
  copy.referrer = text_of(param.referrer, param.referrer_length).value_or("");
  copy.path = text_of(param.file_path, param.file_path_length);
  copy.name = text_of(param.file_name, param.file_name_length);
  copy.cid = cid_text(param.cid);
  copy.gcid = cid_text(param.gcid);
  copy.file_size = param.file_size;
  copy.shop = {.number = param.shop_number,
               .text = text_of(param.shop_text, param.shop_text_length).value_or(""),
               .byte = static_cast<uint8_t>(param.shop_byte & 0xFF),
               .second = param.shop_second_number,
               .third = param.shop_third_number};
  if (copy.name && !is_plain_file_name(*copy.name)) return INVALID_FILE_NAME;
  if (copy.name) {
    std::string tagged;
    DRAVEX_TRY(zo_tag_file_name(*copy.name, tagged));
    copy.name = std::move(tagged);
  }
  const result code = dt_create_task_from(std::move(copy), task_id);
  if (code != SUCCESS) return code;
  dt_post_next();
  return dt_settle_create_task(code, dt_commit_tasks(), task_id);
}

}  // namespace dravex
