// What the manager asks of the control interfaces, which stand above it: pick-code tasks, trees and JSON
// commands. The control layer fills the table when it starts; an empty entry answers NOT_IMPLEMENT.
// Manager thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <dravex/engine_tasks.h>

#include "platform/result.h"

namespace dravex {

// The host's arguments of one tree call; each call reads the fields it needs.
struct tree_node_arguments {
  int32_t tree_id = 0;
  uint32_t node = 0;
  uint32_t other = 0;  // parent, current node or steps
  std::span<const uint8_t> name;
  std::span<const uint8_t> data;
  std::span<char> name_buffer;     // get_name: room for the name and its terminator
  std::span<uint8_t> data_buffer;  // get_data
  std::span<uint32_t> children;    // get_children
  uint32_t* length = nullptr;      // get_data, get_children: the length needed
  uint32_t* out = nullptr;         // the node that a call answers
};

// Filled by: control/control_hooks_fill.cpp.
struct control_hooks {
  // Pick-code tasks, bound to manager tasks of type 7.
  std::function<result(std::string_view code, std::string_view path, uint32_t kind, std::string_view cookie,
                       uint32_t& id)>
      pickcode_task_create;
  std::function<result(uint32_t id)> pickcode_task_start;
  std::function<result(uint32_t id)> pickcode_task_stop;
  std::function<result(uint32_t id, og_task_info& info)> pickcode_task_get_info;
  std::function<result(uint32_t id, std::string& name)> pickcode_task_get_file_name;
  std::function<result(uint32_t task_id, std::string_view entry)> pickcode_task_destory;
  std::function<result(uint32_t id, uint32_t task_id)> pickcode_task_set_db_id;
  std::function<result(uint32_t id, bool correct_name, std::string_view name, uint64_t size,
                       uint64_t downloaded)>
      pickcode_task_set_info;
  std::function<result(std::string_view code, uint32_t kind, std::string_view cookie, uint32_t task_id)>
      pickcode_task_parse_info;
  std::function<result(uint32_t task_id, void* buffer, uint32_t* length)> pickcode_task_get_error_list;

  // JSON commands: the request, the reply's room and its length.
  std::function<result(std::string_view request, char* reply, uint32_t* reply_length)> json_call;
  // The callback of the command that shows all tasks.
  std::function<result(void* callback)> set_show_all_tasks_callback;

  // Trees: each answers a result and fills what the host asked for; see manager_extras.h.
  std::function<result(std::string_view path, uint32_t flags, int32_t& tree_id)> open_tree;
  std::function<result(int32_t tree_id)> close_tree;
  std::function<result(std::string_view path)> destroy_tree;
  std::function<result(std::string_view path, bool& exists)> tree_exist;
  // Every other tree call, by its name in manager_extras.h.
  std::function<result(std::string_view call, const tree_node_arguments& arguments)> tree_call;

  // Per tick, and when the scheduler stops.
  std::function<void()> tree_scheduler;
  std::function<void()> tree_clear;

  // Remote control: a task that was started, stopped or deleted, a task that was destroyed (with its type),
  // and the manager's stop.
  std::function<void(uint32_t task_id)> remote_task_changed;
  std::function<void(uint32_t task_id, uint32_t type)> remote_task_destroyed;
  std::function<void()> remote_uninit;
};

[[nodiscard]] control_hooks& manager_control_hooks();

// An empty hook answers NOT_IMPLEMENT.
template <typename Hook, typename... Args>
result call_hook(const Hook& hook, Args&&... args) {
  return hook ? hook(std::forward<Args>(args)...) : NOT_IMPLEMENT;
}

}  // namespace dravex
