// The remote-control client: binds this machine to a remote-control server over a command proxy of the
// engine, reports the manager's tasks to it and carries out its task requests. It adds no thread: everything
// runs on the manager thread, on the manager's timers. Nothing in the library starts it; rc_start does, once
// posted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// What the client tells its host.
enum class rc_event : uint32_t {
  BIND_REQUESTED = 0,  // the text is the bind code
  CONTROLLED = 1,
  FAILED = 2,  // "inner error", "network error" or "free bind"
};
using rc_callback = std::function<void(rc_event event, std::string_view text)>;

// Where the client connects and how it checks a save directory. A test may replace them before rc_start.
struct rc_settings {
  std::string host = " ";  // no server is configured
  uint16_t port = 80;
  // Whether a directory may take the server's downloads; the manager accepts none.
  std::function<result(std::string_view directory)> disk_download_path;
  std::string opaque;  // sent unchanged in the control, stop and keep-alive requests
};
[[nodiscard]] rc_settings& rc_current_settings();

// Manager thread. The directories are 1 to 6 texts of 1 to 511 bytes.
result rc_start(std::span<const std::string> directories, rc_callback callback);
result rc_stop();
// Releases the client, if there is one. Always SUCCESS.
result uninit_rc_module();

struct rc_bind_info {
  bool bound = false;
  std::string code;
  std::string id;
  std::string name;
};
// Without a client it fills nothing.
result rc_get_bind_info(rc_bind_info& info);

// The manager's news of its tasks. Without a client they do nothing.
void rc_remove_static_task_id(uint32_t task_id);
void rc_notify_destory_task(uint32_t task_id, uint32_t task_type);
void rc_add_dynamic_report_task_id(uint32_t task_id);
void rc_remove_dynamic_report_task_id(uint32_t task_id);
void rc_report_task_process();

// The client version word of an engine version text: up to four numbers, lowest byte first, 0xFF where the
// text has none; 0xFFFFFFFF for five or more numbers.
[[nodiscard]] uint32_t rc_version_word(std::string_view version);

}  // namespace dravex
