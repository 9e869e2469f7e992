// The JSON command interface: one request text becomes one call of a command handler, whose JSON reply is
// written into the caller's buffer. A request is an object whose first member names the command by its
// index and holds its arguments. Manager thread only: other threads come through a posted call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <json-c/json.h>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t JSON_COMMAND_COUNT = 24;

// Writes the command's reply, or nothing; `length` is the reply's room on entry.
using json_handler = result (*)(json_object* args, std::span<char> reply, uint32_t& length);

// The host's handler of command 16, which writes that command's reply itself.
using show_all_tasks_callback = uint32_t (*)(void* args, char* reply, uint32_t* length);

[[nodiscard]] const std::array<json_handler, JSON_COMMAND_COUNT>& json_command_table();

// Removes two levels of percent-encoding, parses the request and runs its command. Writes no reply when the
// request is not JSON (JSON_NOT_JSON), no object (FAILURE) or names no command (JSON_UNKNOWN_COMMAND).
result mc_json_call(std::string_view request, std::span<char> reply, uint32_t& length);

// The same for a request already parsed.
result mc_call_json_func(std::string_view key, json_object* args, std::span<char> reply, uint32_t& length);

// Command 17: runs every request of the array and joins their replies as [0, reply, ...]. When the joined
// replies do not fit, nothing is left in the buffer, so that no broken JSON ever goes out.
result mc_combine_call(json_object* args, std::span<char> reply, uint32_t& length);

void mc_set_show_all_tasks_callback(show_all_tasks_callback callback);
[[nodiscard]] show_all_tasks_callback mc_show_all_tasks_callback();

void mc_module_init();
void mc_module_exit();

}  // namespace dravex
