// The host's calls on video on demand: the cache, the playback buffer, playback tasks and their reads.
#include <cstring>
#include <string>

#include <dravex/manager.h>

#include "api/api_frame.h"
#include "manager/engine_port.h"
#include "manager/engine_wrappers.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/vod_tasks.h"
#include "platform/bytes.h"
#include "platform/codecs/content_id.h"
#include "platform/os/directory.h"

using namespace dravex;

uint32_t ogm_set_vod_cache_path(const char* path, uint32_t length) {
  return manager_call([&] {
    if (path == nullptr || path[0] == '\0' || length == 0 || length > 511) return INVALID_ARGUMENT;
    const std::string directory{path, strnlen(path, length)};
    if (!ka_dir_exist(directory)) return INVALID_FILE_PATH;
    return zo_post_function([&] { return dt_set_vod_cache_path(directory); });
  });
}

const char* ogm_get_vod_cache_path(void) {
  // No cache path is kept.
  return nullptr;
}

uint32_t ogm_set_vod_cache_size(uint32_t kib) {
  return manager_call([&] {
    if (kib == 0) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      dt_mgr().vod_cache_kib = kib;
      return SUCCESS;
    });
  });
}

uint32_t ogm_get_vod_cache_size(void) {
  return value_call(uint32_t{0}, [](uint32_t& kib) {
    kib = dt_mgr().vod_cache_kib;
    return SUCCESS;
  });
}

uint32_t ogm_clear_vod_cache(void) {
  return posted_call([] {
    dt_clear_vod_cache();
    return SUCCESS;
  });
}

namespace {

// The engine-capable form needs the manager, or else an engine that answers.
bool engine_capable_up() {
  if (manager_mode_up()) return true;
  const auto get_max_tasks = current_engine_port().get_max_tasks;
  return get_max_tasks != nullptr && get_max_tasks() != DRAVEX_FAILURE;
}

// A call of the engine-capable form: the manager's handler when it is up, else the engine's own call.
template <typename Manager, typename Engine>
result engine_capable(Manager manager, Engine engine) {
  if (!engine_capable_up()) return FAILURE;
  if (!manager_mode_up()) return engine();
  DRAVEX_TRY(manager_critical_error());
  return zo_post_function(manager);
}

}  // namespace

uint32_t ogm_set_vod_buffer_time(uint32_t time) {
  return engine_capable(
      [&] {
        return time == 0 ? INVALID_ARGUMENT : zo_is_og_running() ? iog_vod_set_buffer_time(time) : SUCCESS;
      },
      [&] { return time == 0 ? INVALID_ARGUMENT : iog_vod_set_buffer_time(time); });
}

uint32_t ogm_set_vod_buffer_size(uint32_t size) {
  return engine_capable(
      [&] {
        return size == 0            ? INVALID_ARGUMENT
               : zo_is_og_running() ? iog_vod_set_vod_buffer_size(size)
                                    : SUCCESS;
      },
      [&] { return size == 0 ? INVALID_ARGUMENT : iog_vod_set_vod_buffer_size(size); });
}

uint32_t ogm_get_vod_buffer_size(void) {
  uint32_t size = 0;
  const result code =
      engine_capable([] { return SUCCESS; }, [&] { return iog_vod_get_vod_buffer_size(&size); });
  return code == SUCCESS ? size : 0;
}

uint32_t ogm_is_vod_buffer_allocated(void) {
  uint32_t allocated = 0;
  const result code = engine_capable(
      [&] { return zo_is_og_running() ? iog_vod_is_vod_buffer_allocated(&allocated) : SUCCESS; },
      [&] { return iog_vod_is_vod_buffer_allocated(&allocated); });
  return code == SUCCESS ? allocated : 0;
}

uint32_t ogm_free_vod_buffer(void) {
  return engine_capable([] { return zo_is_og_running() ? iog_vod_free_vod_buffer() : SUCCESS; },
                        [] { return iog_vod_free_vod_buffer(); });
}

namespace {

// A task of the engine alone: made, switched to no file and started there.
result create_engine_vod_task(const ogm_vod_task_param& param, uint32_t& task_id) {
  const engine_port& engine = current_engine_port();
  if (engine.create_task_by_tcid_file_size_gcid == nullptr || engine.start_task == nullptr)
    return NOT_IMPLEMENT;
  content_id cid{};
  content_id gcid{};
  const std::string gcid_text = param.gcid == nullptr ? "" : std::string{param.gcid, strnlen(param.gcid, 40)};
  if (param.cid == nullptr || ka_string_to_cid({param.cid, strnlen(param.cid, 40)}, cid) == FAILURE ||
      ka_string_to_cid(gcid_text, gcid) == FAILURE)
    return INVALID_ARGUMENT;
  constexpr std::string_view PATH = "voddefaultpath/";
  uint32_t engine_id = 0;
  DRAVEX_TRY(static_cast<result>(engine.create_task_by_tcid_file_size_gcid(
      cid.data(), low_word(param.file_size), high_word(param.file_size), gcid.data(), gcid_text.c_str(),
      static_cast<uint32_t>(gcid_text.size()), PATH.data(), static_cast<uint32_t>(PATH.size()), &engine_id)));
  if (engine.set_task_no_disk != nullptr)
    ignore_result(static_cast<result>(engine.set_task_no_disk(engine_id)));
  if (const result code = static_cast<result>(engine.start_task(engine_id)); code != SUCCESS) {
    if (engine.delete_task != nullptr) ignore_result(static_cast<result>(engine.delete_task(engine_id)));
    return code;
  }
  task_id = engine_id + OGM_ENGINE_TASK_MARK;
  return SUCCESS;
}

}  // namespace

uint32_t ogm_create_vod_task(const ogm_vod_task_param* param, uint32_t* task_id) {
  if (!engine_capable_up()) return FAILURE;
  if (param == nullptr || task_id == nullptr) return INVALID_ARGUMENT;
  *task_id = 0;
  if (param->no_disk == 1)
    return engine_capable(
        [&] {
          // On the manager's thread, which counts the task against the running limit at once.
          DRAVEX_TRY(create_engine_vod_task(*param, *task_id));
          ++dt_mgr().no_disk_vod_task_num;
          return SUCCESS;
        },
        [&] { return create_engine_vod_task(*param, *task_id); });
  return posted_call([&] { return dt_create_vod_task(*param, *task_id); });
}

uint32_t ogm_stop_vod_task(uint32_t task_id) {
  if (!engine_capable_up()) return FAILURE;  // the mode answers before the arguments
  if (task_id == 0) return INVALID_ARGUMENT;
  if (!is_engine_task_id(task_id)) return posted_call([&] { return dt_stop_task(task_id); });
  const uint32_t engine_id = engine_id_of(task_id);
  return engine_capable(
      [&] {
        ignore_result(iog_stop_task(engine_id));
        ignore_result(iog_delete_task(engine_id));
        if (dt_mgr().no_disk_vod_task_num > 0) --dt_mgr().no_disk_vod_task_num;
        return SUCCESS;
      },
      [&] {
        ignore_result(iog_stop_task(engine_id));
        return iog_delete_task(engine_id);
      });
}

uint32_t ogm_read_vod_file(uint32_t task_id, uint64_t start, uint64_t length, void* buffer,
                           uint32_t* read_length) {
  if (!engine_capable_up()) return FAILURE;
  if (task_id == 0 || length == 0 || buffer == nullptr || read_length == nullptr) return INVALID_ARGUMENT;
  if (is_engine_task_id(task_id))
    return engine_capable(
        [&] { return iog_vod_read_file(engine_id_of(task_id), start, length, buffer, read_length); },
        [&] { return iog_vod_read_file(engine_id_of(task_id), start, length, buffer, read_length); });
  return posted_call([&] { return dt_vod_read_file(task_id, start, length, buffer, *read_length); });
}

uint32_t ogm_read_bt_vod_file(uint32_t task_id, uint32_t file_index, uint64_t start, uint64_t length,
                              void* buffer, uint32_t* read_length) {
  return checked_posted_call(
      task_id != 0 && file_index != 0xFFFFFFFF && length != 0 && buffer != nullptr, [&] {
        const dt_task* task = dt_get_task_from_map(task_id);
        if (task == nullptr) return INVALID_TASK_ID;
        if (task->info.state != dt_task_state::RUNNING) return INVALID_TASK_STATE;
        return iog_vod_bt_read_file(task->inner_id, file_index, start, length, buffer, read_length);
      });
}

namespace {

template <typename Value, typename Engine>
result vod_value(uint32_t task_id, uint32_t which, Value* out, Engine engine) {
  if (!engine_capable_up()) return FAILURE;
  if (task_id == 0 || out == nullptr) return INVALID_ARGUMENT;
  if (is_engine_task_id(task_id))
    return engine_capable([&] { return engine(engine_id_of(task_id)); },
                          [&] { return engine(engine_id_of(task_id)); });
  return posted_call([&] {
    uint64_t value = 0;
    DRAVEX_TRY(dt_vod_query(task_id, which, value));
    *out = static_cast<Value>(value);
    return SUCCESS;
  });
}

}  // namespace

uint32_t ogm_vod_get_buffer_percent(uint32_t task_id, uint32_t* percent) {
  return vod_value(task_id, VOD_BUFFER_PERCENT, percent,
                   [&](uint32_t id) { return iog_vod_get_buffer_percent(id, percent); });
}

uint32_t ogm_vod_is_download_finished(uint32_t task_id, uint32_t* finished) {
  return vod_value(task_id, VOD_DOWNLOAD_FINISHED, finished,
                   [&](uint32_t id) { return iog_vod_is_download_finished(id, finished); });
}

uint32_t ogm_vod_get_download_position(uint32_t task_id, uint64_t* position) {
  return vod_value(task_id, VOD_DOWNLOAD_POSITION, position,
                   [&](uint32_t id) { return iog_vod_get_download_position(id, position); });
}

uint32_t ogm_vod_get_bitrate(uint32_t task_id, uint32_t file_index, uint32_t* bitrate) {
  if (!engine_capable_up()) return FAILURE;
  if (task_id == 0 || bitrate == nullptr) return INVALID_ARGUMENT;
  if (is_engine_task_id(task_id))
    return engine_capable([&] { return iog_vod_get_bitrate(engine_id_of(task_id), file_index, bitrate); },
                          [&] { return iog_vod_get_bitrate(engine_id_of(task_id), file_index, bitrate); });
  return posted_call([&] {
    const dt_task* task = dt_get_task_from_map(task_id);
    if (task == nullptr) return INVALID_TASK_ID;
    return task->info.state == dt_task_state::RUNNING
               ? iog_vod_get_bitrate(task->inner_id, file_index, bitrate)
               : INVALID_TASK_STATE;
  });
}

uint32_t ogm_vod_set_download_mode(uint32_t task_id, uint32_t mode, uint32_t duration) {
  return manager_call([&] {
    return task_id == 0 ? INVALID_ARGUMENT
                        : zo_post_function([&] { return dt_vod_set_download_mode(task_id, mode, duration); });
  });
}

uint32_t ogm_vod_get_download_mode(uint32_t task_id, uint32_t* mode, uint32_t* remaining) {
  return manager_call([&] {
    if (task_id == 0 || mode == nullptr || remaining == nullptr) return INVALID_ARGUMENT;
    return zo_post_function([&] { return dt_vod_get_download_mode(task_id, *mode, *remaining); });
  });
}

uint32_t ogm_vod_report(uint32_t task_id, uint32_t value) {
  return manager_call([&] {
    if (task_id == 0) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      const dt_task* task = dt_get_task_from_map(task_id);
      if (task == nullptr) return INVALID_TASK_ID;
      return task->info.state == dt_task_state::RUNNING ? iog_vod_report(task->inner_id, &value) : SUCCESS;
    });
  });
}
