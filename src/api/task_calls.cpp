// The host's calls on tasks.
#include <cstring>
#include <vector>

#include <dravex/manager.h>

#include "api/api_frame.h"
#include "manager/control_hooks.h"
#include "manager/engine_port.h"
#include "manager/shared_saves.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"

using namespace dravex;

namespace {

constexpr uint32_t MAX_FILE_INDEX = 65535;

// A folder given with a length of 0 is an empty one: taken for none, it would put the file into the default
// folder. Only the host's calls are checked so: the control layer names no folder with a null pointer.
template <typename Param>
bool gives_empty_folder(const Param& param) {
  return param.file_path != nullptr && param.file_path_length == 0;
}

}  // namespace

uint32_t quib_create_task(const ogm_create_task_param* param, uint32_t* task_id) {
  return checked_saved_call(
      param != nullptr && task_id != nullptr,
      {.stage =
           [&] {
             return gives_empty_folder(*param) ? INVALID_FILE_PATH : dt_stage_create_task(*param, *task_id);
           },
       .settle = [&](result staged,
                     result saved) { return dt_settle_create_task(staged, saved, *task_id); }});
}

uint32_t quib_create_multi_task(ogm_multi_task_entry* entries, uint32_t count) {
  return checked_posted_call(entries != nullptr && count != 0, [&] {
    const std::vector<ogm_multi_task_entry> copy{entries, entries + count};
    std::vector<result> results(count, INVALID_FILE_PATH);
    std::vector<uint32_t> ids(count, 0);
    // The entries that are made, by their place in the host's array; the others keep their refusal.
    std::vector<size_t> made;
    std::vector<const ogm_create_task_param*> params;
    for (size_t i = 0; i < copy.size(); ++i) {
      if (copy[i].param != nullptr && gives_empty_folder(*copy[i].param)) continue;
      made.push_back(i);
      params.push_back(copy[i].param);
    }
    std::vector<result> made_results(made.size(), SUCCESS);
    std::vector<uint32_t> made_ids(made.size(), 0);
    {
      const query_lane_open answering;
      dt_create_tasks(params, made_results, made_ids);
    }
    for (size_t j = 0; j < made.size(); ++j) {
      results[made[j]] = made_results[j];
      ids[made[j]] = made_ids[j];
    }
    for (size_t i = 0; i < copy.size(); ++i) {
      if (copy[i].task_id != nullptr) *copy[i].task_id = ids[i];
      if (copy[i].result != nullptr) *copy[i].result = results[i];
    }
    return SUCCESS;
  });
}

uint32_t ogm_create_shop_task(const ogm_shop_task_param* param, uint32_t* task_id) {
  return checked_posted_call(param != nullptr && task_id != nullptr, [&] {
    return gives_empty_folder(*param) ? INVALID_FILE_PATH : dt_create_shop_task(*param, *task_id);
  });
}

#define DRAVEX_TASK_CALL(name, handler)                                                            \
  uint32_t name(uint32_t task_id) {                                                                \
    return manager_call([&] {                                                                      \
      return task_id == 0 ? INVALID_ARGUMENT : zo_post_function([&] { return handler(task_id); }); \
    });                                                                                            \
  }
DRAVEX_TASK_CALL(quib_resume_task, dt_start_task)
DRAVEX_TASK_CALL(quib_pause_task, dt_stop_task)
DRAVEX_TASK_CALL(quib_delete_task, dt_delete_task)
DRAVEX_TASK_CALL(quib_recover_task, dt_recover_task)
DRAVEX_TASK_CALL(ogm_open_high_speed_channel, dt_open_high_speed_channel)
#undef DRAVEX_TASK_CALL

uint32_t quib_destroy_task(uint32_t task_id, uint32_t delete_files) {
  return manager_call([&] {
    if (task_id == 0) return INVALID_ARGUMENT;
    return zo_post_saved_change({.stage = [&] { return dt_stage_destroy_task(task_id); },
                                 .settle =
                                     [&](result staged, result saved) {
                                       return dt_settle_destroy_task(task_id, delete_files != 0, staged,
                                                                     saved);
                                     }});
  });
}

uint32_t quib_destory_multi_task(const ogm_destroy_entry* entries, uint32_t count) {
  return checked_posted_call(entries != nullptr && count != 0, [&] {
    const query_lane_open answering;
    return dt_destory_multi_task({entries, count});
  });
}

uint32_t ogm_rename_task(uint32_t task_id, const char* name, uint32_t length) {
  return manager_call([&] {
    if (task_id == 0 || name == nullptr || length == 0 || name[0] == '\0') return INVALID_ARGUMENT;
    const std::string copy{name, strnlen(name, length)};
    return zo_post_function([&] { return dt_rename_task(task_id, copy); });
  });
}

uint32_t ogm_get_task_pri_id_list(uint32_t* task_ids, uint32_t* count) {
  return manager_call([&] {
    if (count == nullptr) return INVALID_ARGUMENT;
    if (task_ids != nullptr) std::memset(task_ids, 0, size_t{*count} * 4);
    return zo_post_query([&] { return dt_get_pri_id_list(task_ids, *count); });
  });
}

uint32_t ogm_task_pri_level_up(uint32_t task_id, uint32_t steps) {
  return manager_call([&] {
    return task_id == 0 || steps == 0 ? INVALID_ARGUMENT
                                      : zo_post_function([&] { return dt_pri_level_up(task_id, steps); });
  });
}

uint32_t ogm_task_pri_level_down(uint32_t task_id, uint32_t steps) {
  return manager_call([&] {
    return task_id == 0 || steps == 0 ? INVALID_ARGUMENT
                                      : zo_post_function([&] { return dt_pri_level_down(task_id, steps); });
  });
}

uint32_t ogm_set_task_quenzo_mode(uint32_t task_id, uint32_t mode) {
  return manager_call([&] {
    return task_id == 0 ? INVALID_ARGUMENT
                        : zo_post_function([&] { return dt_set_task_quenzo_mode(task_id, mode); });
  });
}

uint32_t ogm_add_server_resource(uint32_t task_id, const ogm_server_resource* resource) {
  return manager_call([&] {
    return resource == nullptr ? INVALID_ARGUMENT
                               : zo_post_function([&] { return zo_add_server_resource(task_id, *resource); });
  });
}

uint32_t ogm_add_peer_resource(uint32_t task_id, const ogm_peer_resource* resource) {
  return manager_call([&] {
    return resource == nullptr ? INVALID_ARGUMENT
                               : zo_post_function([&] { return zo_add_peer_resource(task_id, *resource); });
  });
}

uint32_t quib_get_task_info(uint32_t task_id, ogm_task_info* info) {
  return guarded([&]() -> result {
    const bool engine_task = is_engine_task_id(task_id);
    if (!manager_mode_up()) {
      const auto get_max_tasks = current_engine_port().get_max_tasks;
      if (get_max_tasks == nullptr || get_max_tasks() == DRAVEX_FAILURE) return FAILURE;
    } else {
      DRAVEX_TRY(manager_critical_error());
    }
    if (task_id == 0 || info == nullptr) return INVALID_ARGUMENT;
    *info = {};
    if (engine_task) return dt_og_get_task_info(engine_id_of(task_id), *info);
    if (!manager_mode_up()) return FAILURE;
    return zo_post_query([&] { return dt_get_task_info(task_id, *info); });
  });
}

uint32_t quib_get_task_running_status(uint32_t task_id, ogm_running_status* status) {
  return manager_call([&] {
    if (task_id == 0 || status == nullptr) return INVALID_ARGUMENT;
    *status = {};
    return dt_get_task_running_status(task_id, *status);
  });
}

// Every call clears the getter's buffer first: a refused one leaves no earlier task's text behind either.
#define DRAVEX_TEXT_GETTER(name, size, handler)                                               \
  const char* name(uint32_t task_id) {                                                        \
    thread_local std::array<char, size> buffer{};                                             \
    if (task_id == 0) {                                                                       \
      buffer.fill('\0');                                                                      \
      return nullptr;                                                                         \
    }                                                                                         \
    return text_call(                                                                         \
        buffer, [&](std::string& text) { return handler(task_id, text); }, hand_over::query); \
  }
DRAVEX_TEXT_GETTER(quib_get_task_url, 4096, dt_get_task_url)
DRAVEX_TEXT_GETTER(ogm_get_task_ref_url, 4096, dt_get_task_ref_url)
DRAVEX_TEXT_GETTER(ogm_get_task_tcid, 41, dt_get_task_tcid)
DRAVEX_TEXT_GETTER(ogm_get_task_gcid, 41, dt_get_task_gcid)
DRAVEX_TEXT_GETTER(ogm_get_bt_task_seed_file, 1024, dt_get_bt_task_seed_file)
#undef DRAVEX_TEXT_GETTER

uint32_t quib_get_bt_file_info(uint32_t task_id, uint32_t file_index, ogm_bt_file_info* info) {
  return manager_call([&] {
    if (task_id == 0 || info == nullptr || file_index >= MAX_FILE_INDEX) return INVALID_ARGUMENT;
    *info = {};
    return zo_post_query([&] { return dt_get_bt_file_info(task_id, file_index, *info); });
  });
}

uint32_t quib_modify_bt_need_download_file_index(uint32_t task_id, const uint32_t* file_indexes,
                                                 uint32_t count, uint8_t select) {
  return manager_call([&] {
    if (task_id == 0 || file_indexes == nullptr || count == 0 || count >= MAX_FILE_INDEX)
      return INVALID_ARGUMENT;
    const std::vector<uint32_t> copy{file_indexes, file_indexes + count};
    return zo_post_function([&] { return dt_modify_bt_need_download_file_index(task_id, copy, select); });
  });
}

uint32_t quib_get_task_error_list(uint32_t task_id, void* buffer, uint32_t* count) {
  return manager_call([&] {
    if (task_id == 0 || buffer == nullptr || count == nullptr) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      return call_hook(manager_control_hooks().pickcode_task_get_error_list, task_id, buffer, count);
    });
  });
}

uint32_t ogm_get_task_user_data(uint32_t task_id, void* buffer, uint32_t* length) {
  return manager_call([&] {
    if (task_id == 0 || length == nullptr) return INVALID_ARGUMENT;
    return zo_post_query([&] { return dt_get_task_user_data(task_id, buffer, *length); });
  });
}

uint32_t ogm_get_task_id_by_state(uint32_t state, uint32_t* task_ids, uint32_t* count) {
  return manager_call([&] {
    if (count == nullptr) return INVALID_ARGUMENT;
    return zo_post_query([&] { return dt_get_task_id_by_state(state, task_ids, *count); });
  });
}

uint32_t ogm_get_local_task_id_by_state(uint32_t state, uint32_t* task_ids, uint32_t* count) {
  return ogm_get_task_id_by_state(state, task_ids, count);
}

uint32_t quib_get_all_task_ids(uint32_t* task_ids, uint32_t* count) {
  return manager_call([&] {
    if (task_ids == nullptr || count == nullptr) return INVALID_ARGUMENT;
    return zo_post_query([&] { return dt_get_all_task_ids(task_ids, *count); });
  });
}

uint32_t ogm_get_task_id_by_eigenvalue(const ogm_eigenvalue_param* param, uint32_t* task_id) {
  return manager_call([&] {
    if (param == nullptr || task_id == nullptr) return INVALID_ARGUMENT;
    return zo_post_function([&] { return dt_get_task_id_by_eigenvalue(*param, *task_id); });
  });
}

uint32_t ogm_is_quenzo_task(uint32_t task_id) {
  if (task_id == 0 || !manager_mode_up()) return 0;
  uint32_t mode = 0;
  return zo_post_function([&] { return dt_is_quenzo_task(task_id, mode); }) == SUCCESS ? mode : 0;
}

uint32_t quib_get_current_download_speed(void) {
  return value_call(uint32_t{0}, [](uint32_t& speed) {
    speed = dt_get_download_speed();
    return SUCCESS;
  });
}

uint32_t quib_get_current_upload_speed(void) {
  return value_call(uint32_t{0}, [](uint32_t& speed) {
    speed = dt_get_upload_speed();
    return SUCCESS;
  });
}

// These three read the counters without waiting for the manager's thread.
int32_t quib_get_current_running_task_num(void) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return -1;
  return static_cast<int32_t>(dt_mgr().running_task_num.load());
}

int32_t quib_get_current_waiting_task_num(void) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return -1;
  return static_cast<int32_t>(dt_mgr().waiting_task_num.load());
}

int32_t quib_get_current_failed_task_num(void) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return -1;
  return static_cast<int32_t>(dt_mgr().failed_task_num.load());
}

// Under a critical error this answers -1 like the counters above, not the error: callers take any other
// answer for totals.
uint32_t quib_get_current_download_size_info(uint64_t* downloaded, uint64_t* total) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return FAILURE;
  if (downloaded != nullptr) *downloaded = dt_mgr().downloading_size;
  if (total != nullptr) *total = dt_mgr().downloading_file_size;
  return SUCCESS;
}
