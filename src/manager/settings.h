// The manager's settings: key=value lines of "quib.cfg" in the working directory, read at the start and
// rewritten whole after every change. Manager thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

inline constexpr std::string_view SETTINGS_FILE_NAME = "quib.cfg";

namespace setting {
inline constexpr std::string_view MAX_RUNNING_TASKS = "quib.max_running_task_num";
inline constexpr std::string_view FAILED_TASK_RESTART = "quib.failed_task_restart";
inline constexpr std::string_view TASK_AUTO_START = "quib.task_auto_start";
inline constexpr std::string_view HTTP_SERVER_PORT = "quib.http_server_port";
inline constexpr std::string_view DEFAULT_DOWNLOAD_PATH = "quib.default_download_path";
inline constexpr std::string_view DOWNLOAD_SPEED_LIMIT = "quib.download_speed_limit";
inline constexpr std::string_view AUTO_SPEED_LIMIT = "quib.auto_speed_limit";
// The pick-code service's share host, in the links that name a pick code; it may carry a port.
inline constexpr std::string_view PICKCODE_HOST = "quib.pickcode_host";
// The task store's key: read from the file when a packager puts it there, never written by the manager.
inline constexpr std::string_view STORE_KEY = "quib.store_key";
}  // namespace setting

inline constexpr int32_t DEFAULT_MAX_RUNNING_TASKS = 5;
inline constexpr int64_t MAX_RUNNING_TASKS_LIMIT = 15;
inline constexpr int32_t DEFAULT_HTTP_SERVER_PORT = 11500;
inline constexpr int32_t NO_SPEED_LIMIT = -1;
inline constexpr size_t DOWNLOAD_PATH_LIMIT = 511;
inline constexpr std::string_view DEFAULT_PICKCODE_HOST = "share.pickcode.invalid";
inline constexpr std::string_view DEFAULT_STORE_KEY = "482907364518290736451829073645";

// What the host's setters accept. A value that the file holds for one of the manager's keys is held to the
// same rule, for the file may have been edited or damaged: a start with a running limit of 0 would run
// nothing.
[[nodiscard]] constexpr bool is_running_task_limit(int64_t count) {
  return count >= 1 && count <= MAX_RUNNING_TASKS_LIMIT;
}
// A folder's text, before the folder itself is looked for: a line break would add lines to the file.
[[nodiscard]] bool is_download_path_text(std::string_view path);

// Reads the file of the directory; a missing or unreadable file leaves the list empty or partial. A value
// that its key's setter would refuse is taken as the key's default, with a line on the standard error stream,
// and the next save writes the default.
result zo_settings_initialize(std::string_view directory);
// Writes the file and forgets every item.
result zo_settings_uninitialize();
// Replaces the file in one step, so that a crash leaves the old settings or the new.
result zo_settings_config_save();

// A missing key is added with the fallback, which the next save writes.
[[nodiscard]] std::string zo_settings_get_str(std::string_view key, std::string_view fallback);
[[nodiscard]] int32_t zo_settings_get_int(std::string_view key, int32_t fallback);
[[nodiscard]] bool zo_settings_get_bool(std::string_view key, bool fallback);
// The value when the key is there, without adding it.
[[nodiscard]] std::optional<std::string> zo_settings_peek(std::string_view key);

// INVALID_ARGUMENT for a key or value with a line break, which would add items of its own, and for a value
// that the key's own setter refuses. A file that cannot be written is no failure: the value lives in memory
// and the next save writes it.
result zo_settings_set_str(std::string_view key, std::string_view value);
result zo_settings_set_int(std::string_view key, int32_t value);
result zo_settings_set_bool(std::string_view key, bool value);
result zo_settings_del_item(std::string_view key);

}  // namespace dravex
