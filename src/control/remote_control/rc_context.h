// The one client context, shared by the connection (remote_control.cpp), the reports (rc_reports.cpp) and the
// requests (rc_requests.cpp). Manager thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "control/remote_control/rc_commands.h"
#include "control/remote_control/remote_control.h"
#include "platform/asyn_frame/scoped_timer.h"

namespace dravex {

enum class rc_state : uint32_t { CONTROL_REQUESTED = 0, CONTROLLED = 1, IDLE = 2 };

inline constexpr uint32_t RC_DEFAULT_REPORT_SECONDS = 3;  // after a request, and for an interval of 0
inline constexpr uint32_t RC_ACTIVE_TASK_LIMIT = 20;      // of each kind, waiting or running

struct rc_ctrl {
  rc_state state = rc_state::IDLE;
  std::string host;
  uint16_t port = 0;
  uint32_t proxy_id = 0;
  rc_callback callback;
  std::vector<std::string> directories;  // each ends with '/'

  uint32_t report_interval = 0;
  uint32_t interval_companion = 0;
  scoped_timer report_timer;
  scoped_timer poll_timer;
  scoped_timer keep_alive_timer;

  uint32_t reconnect_count = 0;
  uint32_t idle_ticks = 0;
  bool auto_reconnect = false;

  // The report's bookkeeping.
  uint32_t active_url_tasks = 0;
  uint32_t active_bt_tasks = 0;
  std::set<uint32_t> reported;   // described while not running
  std::set<uint32_t> re_report;  // magnet tasks to describe again
  std::deque<uint32_t> deleted_url_tasks;
  std::deque<uint32_t> deleted_bt_tasks;

  std::string bind_code;
  std::string bind_id;
  std::string bind_name;
  bool bound = false;
};

// The client, or null.
[[nodiscard]] rc_ctrl* rc_context();

// Sends a built command; a refused one is lost, and the next report or keep-alive goes on.
void rc_send(const rc_ctrl& context, const std::vector<uint8_t>& command);
[[nodiscard]] uint32_t rc_client_version();

// Reports.
void rc_recv_task_list_wake_up(rc_ctrl& context, std::span<const uint8_t> body);
void rc_recv_task_list_resp(rc_ctrl& context, std::span<const uint8_t> body);
void rc_recv_task_process_resp(rc_ctrl& context, std::span<const uint8_t> body);
void rc_create_new_task_process_time_out(rc_ctrl& context, uint32_t seconds, uint32_t companion);
result rc_handle_task_process_req(rc_ctrl& context);

// Requests: each answers SUCCESS once its reply is sent.
result rc_recv_box_space_req(rc_ctrl& context, std::span<const uint8_t> body);
result rc_recv_task_new_req(rc_ctrl& context, std::span<const uint8_t> body);
result rc_recv_id_list_req(rc_ctrl& context, rc_command command, std::span<const uint8_t> body);
result rc_recv_bt_task_new_req(rc_ctrl& context, std::span<const uint8_t> body);
result rc_recv_add_quenzo_resource_req(rc_ctrl& context, std::span<const uint8_t> body);
result rc_recv_open_quenzo_channel_req(rc_ctrl& context, std::span<const uint8_t> body);

}  // namespace dravex
