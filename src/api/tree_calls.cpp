// The host's calls on trees: opening and closing them, and the nodes' names, data, places and searches.
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include <dravex/manager.h>

#include "api/api_frame.h"
#include "manager/control_hooks.h"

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
