// The handlers of the command table. Each reads its positional arguments, calls the task list directly on
// the manager thread, and ends with a reply helper. Manager thread only.
#include "control/json/json_handlers.h"

#include <atomic>

#include "control/json/json_interface.h"
#include "control/json/json_value.h"

namespace dravex {
namespace {

std::atomic<uint32_t> g_cdn_type{0};

result bad_argument(std::span<char> reply, uint32_t& length) {
  return mc_return_json_result(JSON_BAD_ARGUMENT, reply, length);
}

// Commands whose manager operation this build does not have yet.
result not_built(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return mc_return_json_result(NOT_IMPLEMENT, reply, length);
}

result mc_set_cdn_line(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto line = text_item(args, 0);
  if (!line) return bad_argument(reply, length);
  constexpr std::array<std::string_view, 4> LINES = {"cdntel", "cdnuni", "cdnctt", "cdngwbn"};
  for (uint32_t index = 0; index < LINES.size(); ++index) {
    if (*line == LINES[index]) g_cdn_type.store(index + 1);
  }
  return SUCCESS;
}

result mc_show_all_tasks(json_object* args, std::span<char> reply, uint32_t& length) {
  const show_all_tasks_callback callback = mc_show_all_tasks_callback();
  if (callback == nullptr) return JSON_UNKNOWN_COMMAND;
  return result{callback(args, reply.data(), &length)};
}

result mc_get_running_task_info(json_object* /*args*/, std::span<char> /*reply*/, uint32_t& /*length*/) {
  return SUCCESS;
}

constexpr std::array<json_handler, JSON_COMMAND_COUNT> COMMANDS = {
    not_built,                 // 0 create a task
    not_built,                 // 1 create several tasks
    not_built,                 // 2 stop
    not_built,                 // 3 start
    not_built,                 // 4 destroy
    not_built,                 // 5 destroy several
    not_built,                 // 6 delete
    not_built,                 // 7 recover
    not_built,                 // 8 all task ids
    not_built,                 // 9 task information
    not_built,                 // 10 download speed
    not_built,                 // 11 upload speed
    not_built,                 // 12 running status
    not_built,                 // 13 task ids by state
    mc_set_cdn_line,           // 14
    not_built,                 // 15 latest tasks
    mc_show_all_tasks,         // 16
    mc_combine_call,           // 17
    not_built,                 // 18 task count
    not_built,                 // 19 a page of task ids
    mc_get_running_task_info,  // 20
    not_built,                 // 21 whether a task's file exists
    not_built,                 // 22 a task's URL and referrer
    not_built,                 // 23 the default download folder
};

}  // namespace

const std::array<json_handler, JSON_COMMAND_COUNT>& json_command_table() {
  return COMMANDS;
}

uint32_t mc_cdn_type() {
  return g_cdn_type.load();
}

}  // namespace dravex
