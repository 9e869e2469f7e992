// The handlers of the command table. Each reads its positional arguments, calls the task list directly on
// the manager thread, and ends with a reply helper. Manager thread only.
#include "control/json/json_handlers.h"

#include <atomic>

#include "control/json/json_interface.h"
#include "control/json/json_task_handlers.h"
#include "control/json/json_value.h"

namespace dravex {
namespace {

// Maps command numbers to handler functions and holds the few small commands that need no task
// list. The JSON interface fetches the table and indexes it with the number from the request. The
// chosen CDN line is shared state: command 14 stores it and mc_cdn_type reads it, and being atomic
// it may be read from another thread.
std::atomic<uint32_t> g_cdn_type{0};

result bad_argument(std::span<char> reply, uint32_t& length) {
  return mc_return_json_result(JSON_BAD_ARGUMENT, reply, length);
}

result mc_set_cdn_line(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto line = text_item(args, 0);
  if (!line) return bad_argument(reply, length);
  constexpr std::array<std::string_view, 4> LINES = {"cdntel", "cdnuni", "cdnctt", "cdngwbn"};
  for (uint32_t index = 0; index < LINES.size(); ++index) {
    // The stored number is the position plus one, so that 0 can mean no choice: "cdnuni" at index
    // 1 stores 2. A name outside the list keeps the earlier choice and still answers SUCCESS.
    if (*line == LINES[index]) g_cdn_type.store(index + 1);
  }
  return SUCCESS;
}

result mc_show_all_tasks(json_object* args, std::span<char> reply, uint32_t& length) {
  const show_all_tasks_callback callback = mc_show_all_tasks_callback();
  // Without a host callback the command answers as if its number did not exist.
  if (callback == nullptr) return JSON_UNKNOWN_COMMAND;
  return result{callback(args, reply.data(), &length)};
}

result mc_get_running_task_info(json_object* /*args*/, std::span<char> /*reply*/, uint32_t& /*length*/) {
  return SUCCESS;
}

// The position in this list is the command number that clients send: mc_create_task is 0 and
// mc_set_default_volume is 23. Inserting or reordering an entry renumbers the ones after it.
constexpr std::array<json_handler, JSON_COMMAND_COUNT> COMMANDS = {
    mc_create_task,
    mc_create_multi_task,
    mc_stop_task,
    mc_start_task,
    mc_destroy_task,
    mc_destroy_multi_task,
    mc_delete_task,
    mc_recover_task,
    mc_get_all_task_ids,
    mc_get_task_info,
    mc_get_current_download_speed,
    mc_get_current_upload_speed,
    mc_get_task_running_status,
    mc_get_task_id_by_state,
    mc_set_cdn_line,
    mc_get_latest_task_info,
    mc_show_all_tasks,
    mc_combine_call,
    mc_get_total_task_count,
    mc_get_paged_task_ids,
    mc_get_running_task_info,
    mc_open_downloaded_file_or_folder,
    mc_json_get_task_url,
    mc_set_default_volume,
};

}  // namespace

const std::array<json_handler, JSON_COMMAND_COUNT>& json_command_table() {
  return COMMANDS;
}

uint32_t mc_cdn_type() {
  return g_cdn_type.load();
}

}  // namespace dravex
