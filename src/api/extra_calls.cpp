// The host's calls on trees, torrents, ed2k links, video on demand, small HTTP transfers and JSON commands.
#include <cstdio>
#include <cstring>
#include <string>

#include <dravex/manager.h>

#include "api/api_frame.h"
#include "formats/seed_info.h"
#include "manager/control_hooks.h"
#include "manager/engine_wrappers.h"
#include "manager/mini_tasks.h"
#include "manager/task_kinds.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/utilities.h"
#include "manager/vod_tasks.h"
#include "platform/bytes.h"
#include "platform/codecs/content_id.h"
#include "platform/os/directory.h"

using namespace dravex;

namespace {

std::span<const uint8_t> host_bytes(const void* data, uint32_t length) {
  return data == nullptr ? std::span<const uint8_t>{} : std::span{static_cast<const uint8_t*>(data), length};
}

// A tree call that answers a code.
uint32_t tree_call(std::string_view call, const tree_node_arguments& arguments) {
  return posted_call([&] { return call_hook(manager_control_hooks().tree_call, call, arguments); });
}

// A tree call that answers a node, or 0.
uint32_t tree_node(std::string_view call, tree_node_arguments arguments) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return 0;
  uint32_t node = 0;
  arguments.out = &node;
  const result code =
      zo_post_function([&] { return call_hook(manager_control_hooks().tree_call, call, arguments); });
  return code == SUCCESS ? node : 0;
}

bool valid_tree_node(int32_t tree_id, uint32_t node) {
  return tree_id < 0 && node >= 2 && node != static_cast<uint32_t>(tree_id);
}

}  // namespace

uint32_t ogm_open_tree(const char* path, uint32_t flags, int32_t* tree_id) {
  return manager_call([&] {
    if (path == nullptr || path[0] == '\0' || tree_id == nullptr) return INVALID_ARGUMENT;
    return zo_post_function(
        [&] { return call_hook(manager_control_hooks().open_tree, path, flags, *tree_id); });
  });
}

uint32_t ogm_close_tree(int32_t tree_id) {
  return manager_call([&] {
    return tree_id >= 0
               ? INVALID_ARGUMENT
               : zo_post_function([&] { return call_hook(manager_control_hooks().close_tree, tree_id); });
  });
}

uint32_t ogm_destroy_tree(const char* path) {
  return manager_call([&] {
    if (path == nullptr || path[0] == '\0') return INVALID_ARGUMENT;
    return zo_post_function([&] { return call_hook(manager_control_hooks().destroy_tree, path); });
  });
}

uint32_t ogm_tree_exist(const char* path) {
  if (!manager_mode_up() || manager_critical_error() != SUCCESS || path == nullptr || path[0] == '\0')
    return 0;
  bool exists = false;
  const result code =
      zo_post_function([&] { return call_hook(manager_control_hooks().tree_exist, path, exists); });
  return code == SUCCESS && exists ? 1 : 0;
}

int32_t ogm_copy_tree(void) {
  return -1;
}

uint32_t ogm_create_node(int32_t tree_id, uint32_t parent, const char* name, uint32_t name_length,
                         const void* data, uint32_t data_length, uint32_t* node_id) {
  return manager_call([&] {
    if (tree_id >= 0 || parent == 0 || node_id == nullptr) return INVALID_ARGUMENT;
    return static_cast<result>(tree_call("create_node", {.tree_id = tree_id,
                                                         .other = parent,
                                                         .name = host_bytes(name, name_length),
                                                         .data = host_bytes(data, data_length),
                                                         .out = node_id}));
  });
}

uint32_t ogm_delete_node(int32_t tree_id, uint32_t node) {
  return manager_call([&] {
    return valid_tree_node(tree_id, node) ? static_cast<result>(tree_call("delete_node", {tree_id, node}))
                                          : INVALID_ARGUMENT;
  });
}

uint32_t ogm_set_node_name(int32_t tree_id, uint32_t node, const char* name, uint32_t length) {
  return manager_call([&] {
    if (!valid_tree_node(tree_id, node) || length >= 512) return INVALID_ARGUMENT;
    return static_cast<result>(tree_call("set_name", {tree_id, node, 0, host_bytes(name, length)}));
  });
}

const char* ogm_get_node_name(int32_t tree_id, uint32_t node) {
  thread_local std::array<char, 512> buffer{};
  buffer.fill('\0');
  if (tree_id >= 0 || node < 2) return nullptr;
  return tree_call("get_name", {.tree_id = tree_id, .node = node, .name_buffer = buffer}) == SUCCESS &&
                 buffer[0] != '\0'
             ? buffer.data()
             : nullptr;
}

uint32_t ogm_set_node_data(int32_t tree_id, uint32_t node, const void* data, uint32_t length) {
  return manager_call([&] {
    if (tree_id >= 0 || node < 2) return INVALID_ARGUMENT;
    return static_cast<result>(tree_call("set_data", {tree_id, node, 0, {}, host_bytes(data, length)}));
  });
}

uint32_t ogm_get_node_data(int32_t tree_id, uint32_t node, void* buffer, uint32_t* length) {
  return manager_call([&] {
    if (tree_id >= 0 || node < 2 || length == nullptr) return INVALID_ARGUMENT;
    if (buffer != nullptr) std::memset(buffer, 0, *length);
    return static_cast<result>(tree_call(
        "get_data", {.tree_id = tree_id,
                     .node = node,
                     .data_buffer = {static_cast<uint8_t*>(buffer), buffer == nullptr ? 0 : *length},
                     .length = length}));
  });
}

uint32_t ogm_set_node_parent(int32_t tree_id, uint32_t node, uint32_t parent) {
  return manager_call([&] {
    if (tree_id >= 0 || node < 2 || parent == 0 || node == parent || node == static_cast<uint32_t>(tree_id))
      return INVALID_ARGUMENT;
    return static_cast<result>(tree_call("set_parent", {tree_id, node, parent}));
  });
}

uint32_t ogm_get_node_parent(int32_t tree_id, uint32_t node) {
  return valid_tree_node(tree_id, node) ? tree_node("get_parent", {tree_id, node}) : 0;
}

uint32_t ogm_node_move_up(int32_t tree_id, uint32_t node, uint32_t steps) {
  return manager_call([&] {
    return valid_tree_node(tree_id, node) && steps != 0
               ? static_cast<result>(tree_call("move_up", {tree_id, node, steps}))
               : INVALID_ARGUMENT;
  });
}

uint32_t ogm_node_move_down(int32_t tree_id, uint32_t node, uint32_t steps) {
  return manager_call([&] {
    return valid_tree_node(tree_id, node) && steps != 0
               ? static_cast<result>(tree_call("move_down", {tree_id, node, steps}))
               : INVALID_ARGUMENT;
  });
}

uint32_t ogm_get_node_children(int32_t tree_id, uint32_t node, uint32_t* children, uint32_t* count) {
  return manager_call([&] {
    if (tree_id >= 0 || node == 0 || count == nullptr) return INVALID_ARGUMENT;
    if (children != nullptr) std::memset(children, 0, size_t{*count} * 4);
    return static_cast<result>(
        tree_call("get_children", {.tree_id = tree_id,
                                   .node = node,
                                   .children = {children, children == nullptr ? 0 : *count},
                                   .length = count}));
  });
}

#define DRAVEX_TREE_WALK(name, call)                                        \
  uint32_t name(int32_t tree_id, uint32_t node) {                           \
    return tree_id < 0 && node != 0 ? tree_node(call, {tree_id, node}) : 0; \
  }
DRAVEX_TREE_WALK(ogm_get_first_child, "get_first_child")
DRAVEX_TREE_WALK(ogm_get_next_brother, "get_next_brother")
DRAVEX_TREE_WALK(ogm_get_prev_brother, "get_prev_brother")
#undef DRAVEX_TREE_WALK

namespace {

uint32_t find_node(std::string_view call, int32_t tree_id, uint32_t parent, uint32_t current,
                   const char* name, uint32_t name_length, const void* data, uint32_t data_length,
                   bool first) {
  const bool has_name = name != nullptr && name_length != 0;
  const bool has_data = data != nullptr && data_length != 0;
  if (tree_id >= 0 || parent == 0 || (!has_name && !has_data)) return 0;
  if (!first && (current == 0 || current == parent || current == static_cast<uint32_t>(tree_id))) return 0;
  return tree_node(call,
                   {tree_id, current, parent, host_bytes(name, name_length), host_bytes(data, data_length)});
}

}  // namespace

uint32_t ogm_find_first_node(int32_t tree_id, uint32_t parent, const char* name, uint32_t name_length,
                             const void* data, uint32_t data_length) {
  return find_node("find_first_node", tree_id, parent, 0, name, name_length, data, data_length, true);
}

uint32_t ogm_find_next_node(int32_t tree_id, uint32_t parent, uint32_t current, const char* name,
                            uint32_t name_length, const void* data, uint32_t data_length) {
  return find_node("find_next_node", tree_id, parent, current, name, name_length, data, data_length, false);
}

uint32_t ogm_find_prev_node(int32_t tree_id, uint32_t parent, uint32_t current, const char* name,
                            uint32_t name_length, const void* data, uint32_t data_length) {
  return find_node("find_prev_node", tree_id, parent, current, name, name_length, data, data_length, false);
}

uint32_t ogm_find_first_node_by_name(int32_t tree_id, uint32_t parent, const char* name,
                                     uint32_t name_length) {
  return ogm_find_first_node(tree_id, parent, name, name_length, nullptr, 0);
}

uint32_t ogm_find_next_node_by_name(int32_t tree_id, uint32_t parent, uint32_t current, const char* name,
                                    uint32_t name_length) {
  return ogm_find_next_node(tree_id, parent, current, name, name_length, nullptr, 0);
}

uint32_t ogm_find_prev_node_by_name(int32_t tree_id, uint32_t parent, uint32_t current, const char* name,
                                    uint32_t name_length) {
  return ogm_find_prev_node(tree_id, parent, current, name, name_length, nullptr, 0);
}

uint32_t ogm_find_first_node_by_data(int32_t tree_id, uint32_t parent, const void* data,
                                     uint32_t data_length) {
  return ogm_find_first_node(tree_id, parent, nullptr, 0, data, data_length);
}

uint32_t ogm_find_next_node_by_data(int32_t tree_id, uint32_t parent, uint32_t current, const void* data,
                                    uint32_t data_length) {
  return ogm_find_next_node(tree_id, parent, current, nullptr, 0, data, data_length);
}

uint32_t ogm_find_prev_node_by_data(int32_t tree_id, uint32_t parent, uint32_t current, const void* data,
                                    uint32_t data_length) {
  return ogm_find_prev_node(tree_id, parent, current, nullptr, 0, data, data_length);
}

uint32_t quib_get_torrent_seed_info(const char* path, uint32_t mode, torrent_seed_info** info) {
  return manager_call([&] {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= SEED_PATH_LIMIT || !ka_file_exist(path) ||
        info == nullptr)
      return INVALID_ARGUMENT;
    return zo_post_function([&] { return tp_get_seed_info(manager_tp_module(), path, mode, *info); });
  });
}

uint32_t quib_release_torrent_seed_info(torrent_seed_info* info) {
  return manager_call([&] {
    if (info == nullptr) return INVALID_ARGUMENT;
    tp_release_seed_info(info);
    return SUCCESS;
  });
}

uint32_t ogm_extract_ed2k_url(const char* link, og_ed2k_link_info* info) {
  return manager_call([&] {
    if (link == nullptr || info == nullptr) return INVALID_ARGUMENT;
    *info = {};
    return zo_post_function([&] { return iog_extract_ed2k_url(link, info); });
  });
}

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

uint32_t ogm_get_mini_file_from_url(ogm_mini_file_param* param) {
  return manager_call([&] {
    return param == nullptr ? INVALID_ARGUMENT
                            : zo_post_function([&] { return zo_get_mini_file_from_url(*param, false); });
  });
}

uint32_t ogm_post_mini_file_to_url(ogm_mini_file_param* param) {
  return manager_call([&] {
    return param == nullptr ? INVALID_ARGUMENT
                            : zo_post_function([&] { return zo_get_mini_file_from_url(*param, true); });
  });
}

uint32_t ogm_cancel_mini_task(uint32_t job_id) {
  return posted_call([&] { return zo_cancel_mini_task(job_id); });
}

uint32_t quib_http_get(const quib_http_get_param* param, uint32_t* job_id) {
  return checked_posted_call(param != nullptr && job_id != nullptr,
                             [&] { return zo_http_get(*param, *job_id); });
}

uint32_t quib_http_get_file(const quib_http_get_file_param* param, uint32_t* job_id) {
  return checked_posted_call(param != nullptr && job_id != nullptr,
                             [&] { return zo_http_get_file(*param, *job_id); });
}

uint32_t quib_http_get_file_percent(uint32_t job_id, uint32_t* percent) {
  return checked_posted_call(percent != nullptr,
                             [&] { return zo_http_get_mini_file_percent(job_id, *percent); });
}

uint32_t ogm_http_post(const ogm_http_post_param* param, uint32_t* job_id) {
  return checked_posted_call(param != nullptr && job_id != nullptr,
                             [&] { return zo_http_post(*param, *job_id); });
}

uint32_t quib_http_cancel(uint32_t job_id) {
  return posted_call([&] { return zo_cancel_mini_task(job_id); });
}

const char* quib_get_http_header_value(const mini_http_header* header, uint32_t field) {
  thread_local std::array<char, 32> number{};
  if (header == nullptr) return nullptr;
  const auto text = [](const auto& array) -> const char* { return array[0] == '\0' ? nullptr : array; };
  switch (field) {
    case 0: std::snprintf(number.data(), number.size(), "%u", header->status); return number.data();
    case 1: return text(header->last_modified);
    case 2: return text(header->cookie);
    case 3: return text(header->content_encoding);
    case 4:
      std::snprintf(number.data(), number.size(), "%llu", static_cast<unsigned long long>(header->length));
      return number.data();
    default: return nullptr;
  }
}

uint32_t ogm_get_file_name_and_size_from_url(const char* url, uint32_t url_length, char* name,
                                             uint32_t* name_length, uint64_t* size) {
  return guarded([&]() -> result {
    if (name_length != nullptr) {
      const auto derived =
          url == nullptr ? std::nullopt : zo_get_file_name_from_url({url, strnlen(url, url_length)});
      if (!derived || derived->empty()) return INVALID_FILE_NAME;
      if (name == nullptr || *name_length <= derived->size()) {
        *name_length = static_cast<uint32_t>(derived->size() + 1);
        return NOT_ENOUGH_BUFFER;
      }
      std::memset(name, 0, *name_length);
      derived->copy(name, derived->size());
      *name_length = static_cast<uint32_t>(derived->size());
    }
    if (size != nullptr) {
      *size = 0;
      return KA_INVALID_FILE_SIZE;
    }
    return SUCCESS;
  });
}

uint32_t ogm_mc_json_call(const char* request, char* reply, uint32_t* reply_length) {
  return manager_call([&] {
    if (request == nullptr || reply == nullptr || reply_length == nullptr) return INVALID_ARGUMENT;
    return zo_post_function(
        [&] { return call_hook(manager_control_hooks().json_call, request, reply, reply_length); });
  });
}

// Nothing starts the remote-control client from outside: these only tell whether the manager is up.
int32_t ogm_remote_control_start(void) {
  return manager_mode_up() ? 0 : -1;
}

int32_t ogm_remote_control_stop(void) {
  return manager_mode_up() ? 0 : -1;
}
