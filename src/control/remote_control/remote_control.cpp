// The remote-control client's connection: its start and stop, the poll and keep-alive timers, the control
// exchange with its reconnections, and the dispatch of received commands.
#include "control/remote_control/remote_control.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "control/remote_control/rc_context.h"
#include "manager/engine_wrappers.h"
#include "manager/utilities.h"
#include "platform/os/directory.h"
#include "services/cmd_proxy/cmd_proxy.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto POLL_INTERVAL = 1s;
constexpr auto KEEP_ALIVE = 5s;
constexpr uint32_t IDLE_TICKS_BEFORE_RECONNECT = 601;
constexpr uint32_t IMMEDIATE_RECONNECTIONS = 3;
constexpr size_t MAX_DIRECTORY_LENGTH = 511;
constexpr uint32_t UNKNOWN_VERSION = 0xFFFFFFFF;
constexpr size_t VERSION_BYTES = 4;
// Replies travel over a plain connection, enciphered after their first 12 bytes.
constexpr uint32_t PROXY_ATTRIBUTE = 14;
static_assert((PROXY_ATTRIBUTE & CMD_PROXY_ENCIPHER) != 0 && (PROXY_ATTRIBUTE & CMD_PROXY_HTTP_WRAP) == 0);

constexpr std::string_view INNER_ERROR = "inner error";
constexpr std::string_view NETWORK_ERROR = "network error";
constexpr std::string_view FREE_BIND = "free bind";
constexpr std::string_view CONTROL_SUCCESS = "remote control success";

struct rc_module {
  std::unique_ptr<rc_ctrl> context;
  std::array<uint8_t, RC_PEER_ID_LENGTH> peer_id{};
  uint32_t version = UNKNOWN_VERSION;
  rc_settings settings{.disk_download_path = zo_get_disk_download_path};
};

rc_module& module() {
  static rc_module& state = *new rc_module;  // manager thread only; lives as long as the process
  return state;
}

rc_client_identity identity() {
  return {.version = rc_client_version(), .peer_id = module().peer_id, .opaque = module().settings.opaque};
}

void notify(const rc_ctrl& context, rc_event event, std::string_view text) {
  if (context.callback) context.callback(event, text);
}

result fetch_peer_id() {
  auto& peer_id = module().peer_id;
  if (std::ranges::any_of(peer_id, [](uint8_t byte) { return byte != 0; })) return SUCCESS;
  std::array<char, RC_PEER_ID_LENGTH + 1> text{};  // and its terminator
  DRAVEX_TRY(iog_get_peerid(text.data(), static_cast<uint32_t>(text.size())));
  std::ranges::copy(std::span{text}.first(RC_PEER_ID_LENGTH), peer_id.begin());
  return SUCCESS;
}

result rc_requet_control(rc_ctrl& context) {
  std::vector<uint8_t> command;
  DRAVEX_TRY(rc_build_ctrl_req(identity(), context.directories, command));
  rc_send(context, command);
  context.state = rc_state::CONTROL_REQUESTED;
  return SUCCESS;
}

void rc_keepalive_message(const rc_ctrl& context) {
  std::vector<uint8_t> command;
  if (rc_build_box_keep_alive(identity(), command) == SUCCESS) rc_send(context, command);
}

void start_keep_alive(rc_ctrl& context) {
  context.keep_alive_timer.start_once(KEEP_ALIVE, [&context] {
    rc_keepalive_message(context);
    start_keep_alive(context);
  });
}

result rc_cmd_proxy_start(rc_ctrl& context) {
  DRAVEX_TRY(
      iog_create_cmd_proxy_by_domain(context.host.c_str(), context.port, PROXY_ATTRIBUTE, &context.proxy_id));
  DRAVEX_TRY(rc_requet_control(context));
  context.idle_ticks = 0;
  start_keep_alive(context);
  return SUCCESS;
}

void rc_cmd_proxy_stop(rc_ctrl& context) {
  if (context.proxy_id != 0) ignore_result(iog_cmd_proxy_close(context.proxy_id));
  context.report_timer.cancel();
  context.keep_alive_timer.cancel();
  context.state = rc_state::IDLE;
}

void rc_destory() {
  std::unique_ptr<rc_ctrl>& context = module().context;
  if (!context) return;
  rc_cmd_proxy_stop(*context);
  context.reset();  // its timers go with it
}

// A broken connection is retried at once, three times in all until the next reconnection from idle.
void rc_handle_err(rc_ctrl& context) {
  rc_cmd_proxy_stop(context);
  if (context.reconnect_count < IMMEDIATE_RECONNECTIONS && context.auto_reconnect) {
    ++context.reconnect_count;
    context.idle_ticks = 0;
    if (rc_cmd_proxy_start(context) != SUCCESS) notify(context, rc_event::FAILED, INNER_ERROR);
    return;
  }
  notify(context, rc_event::FAILED, NETWORK_ERROR);
}

void rc_recv_ctrl_resp(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_ctrl_resp reply;
  if (rc_parse_ctrl_resp(body, reply) != SUCCESS) return;
  context.state = rc_state::CONTROLLED;
  if (!reply.bind_code.empty()) {
    context.bind_code = reply.bind_code;
    context.bind_id.clear();
    context.bind_name.clear();
    context.bound = false;
    notify(context, rc_event::BIND_REQUESTED, context.bind_code);
    return;
  }
  context.bind_code.clear();
  context.bind_id = reply.bind_id;
  context.bind_name = reply.bind_name;
  context.bound = true;
  notify(context, rc_event::CONTROLLED, CONTROL_SUCCESS);
}

void rc_recv_bind_success_notice(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_ctrl_resp notice;
  if (rc_parse_bind_succes_notice(body, notice) != SUCCESS) return;
  context.bind_code.clear();
  context.bind_id = notice.bind_id;
  context.bind_name = notice.bind_name;
  context.bound = true;
}

// The auto-reconnect flag stays, so the poll timer connects again later.
void rc_recv_free_bind_req(rc_ctrl& context) {
  context.bound = false;
  rc_cmd_proxy_stop(context);
  notify(context, rc_event::FAILED, FREE_BIND);
}

void rc_handle_recv_cmd(rc_ctrl& context, std::span<const uint8_t> command) {
  const auto head = rc_parse_cmd_head(command);
  if (!head) return;
  const auto body = command.subspan(RC_HEAD_LENGTH);
  switch (static_cast<rc_command>(head->command)) {
    case rc_command::CTRL_RESP: return rc_recv_ctrl_resp(context, body);
    case rc_command::BIND_SUCCESS_NOTICE: return rc_recv_bind_success_notice(context, body);
    case rc_command::FREE_BIND_REQ: return rc_recv_free_bind_req(context);
    case rc_command::TASK_LIST_WAKE_UP: return rc_recv_task_list_wake_up(context, body);
    case rc_command::TASK_LIST_RESP: return rc_recv_task_list_resp(context, body);
    case rc_command::TASK_PROCESS_RESP: return rc_recv_task_process_resp(context, body);
    case rc_command::BOX_SPACE_REQ: return ignore_result(rc_recv_box_space_req(context, body));
    case rc_command::TASK_NEW_REQ: return ignore_result(rc_recv_task_new_req(context, body));
    case rc_command::BT_TASK_NEW_REQ: return ignore_result(rc_recv_bt_task_new_req(context, body));
    case rc_command::TASK_DELETE_REQ:
    case rc_command::TASK_START_REQ:
    case rc_command::TASK_PAUSE_REQ:
    case rc_command::OPEN_GREEN_CHANNEL_REQ:
      return ignore_result(rc_recv_id_list_req(context, static_cast<rc_command>(head->command), body));
    case rc_command::ADD_QUENZO_RESOURCE_REQ:
      return ignore_result(rc_recv_add_quenzo_resource_req(context, body));
    case rc_command::OPEN_QUENZO_CHANNEL_REQ:
      return ignore_result(rc_recv_open_quenzo_channel_req(context, body));
    default: return;  // our own commands, and any the client does not know
  }
}

// At most one received command a tick.
void poll_connection(rc_ctrl& context) {
  uint32_t error = 0;
  uint32_t reply_id = 0;
  uint32_t length = 0;
  if (iog_cmd_proxy_get_info(context.proxy_id, &error, &reply_id, &length) != SUCCESS) return;
  if (error != 0) return rc_handle_err(context);
  if (length == 0) return;
  std::vector<uint8_t> reply(length);
  if (iog_cmd_proxy_get_recv_info(context.proxy_id, reply_id, reply.data(), length) != SUCCESS) return;
  rc_handle_recv_cmd(context, reply);
}

void rc_handler_proxy_time_out(rc_ctrl& context) {
  if (context.state != rc_state::IDLE) return poll_connection(context);
  if (!context.auto_reconnect || ++context.idle_ticks < IDLE_TICKS_BEFORE_RECONNECT) return;
  context.idle_ticks = 0;
  context.reconnect_count = 0;
  if (rc_cmd_proxy_start(context) != SUCCESS) notify(context, rc_event::FAILED, INNER_ERROR);
}

result add_directory(rc_ctrl& context, std::string_view given) {
  if (given.empty() || given.size() > MAX_DIRECTORY_LENGTH) return RC_INVALID_DIRECTORY;
  std::string directory{given};
  if (directory.back() != '/') directory += '/';
  ignore_result(module().settings.disk_download_path(directory));
  if (!ka_dir_exist(directory) && ka_mkdir(directory) != SUCCESS) return RC_DIRECTORY_UNUSABLE;
  if (ka_test_path_writable(directory) != SUCCESS) return RC_DIRECTORY_UNUSABLE;
  context.directories.push_back(std::move(directory));
  return SUCCESS;
}

result rc_create(std::span<const std::string> directories, rc_callback callback) {
  if (directories.empty() || directories.size() > RC_MAX_DIRECTORIES) return RC_BAD_DIRECTORY_COUNT;
  auto context = std::make_unique<rc_ctrl>();
  context->host = module().settings.host;
  context->port = module().settings.port;
  context->callback = std::move(callback);
  for (const std::string& directory : directories) DRAVEX_TRY(add_directory(*context, directory));
  rc_ctrl& created = *context;
  created.poll_timer.start_repeating(POLL_INTERVAL, [&created] { rc_handler_proxy_time_out(created); });
  module().context = std::move(context);
  return SUCCESS;
}

}  // namespace

rc_settings& rc_current_settings() {
  return module().settings;
}

rc_ctrl* rc_context() {
  return module().context.get();
}

void rc_send(const rc_ctrl& context, const std::vector<uint8_t>& command) {
  ignore_result(iog_cmd_proxy_send(context.proxy_id, command.data(), static_cast<uint32_t>(command.size())));
}

uint32_t rc_version_word(std::string_view version) {
  uint32_t word = UNKNOWN_VERSION;
  size_t index = 0;
  for (size_t start = 0; start <= version.size(); ++index) {
    const size_t dot = std::min(version.find('.', start), version.size());
    if (index == VERSION_BYTES) return UNKNOWN_VERSION;
    const std::string_view part = version.substr(start, dot - start);
    uint32_t number = 0;
    std::from_chars(part.data(), part.data() + part.size(), number);
    word &= ~(0xFFU << (8 * index));
    word |= (number & 0xFFU) << (8 * index);
    start = dot + 1;
  }
  return word;
}

uint32_t rc_client_version() {
  uint32_t& version = module().version;
  if (version == UNKNOWN_VERSION) version = rc_version_word(iog_get_version());
  return version;
}

result rc_start(std::span<const std::string> directories, rc_callback callback) {
  DRAVEX_TRY(fetch_peer_id());
  if (!module().context) DRAVEX_TRY(rc_create(directories, std::move(callback)));
  rc_ctrl& context = *module().context;
  context.auto_reconnect = true;
  if (context.state != rc_state::IDLE) return RC_NOT_IDLE;
  const result started = rc_cmd_proxy_start(context);
  if (started != SUCCESS) rc_destory();
  return started;
}

result rc_stop() {
  rc_ctrl* context = rc_context();
  if (context == nullptr || context->state != rc_state::CONTROLLED) return RC_NOT_CONTROLLED;
  context->auto_reconnect = false;
  std::vector<uint8_t> command;
  DRAVEX_TRY(rc_build_ctrl_stop_req(identity(), command));
  rc_send(*context, command);
  return SUCCESS;
}

result uninit_rc_module() {
  rc_destory();
  return SUCCESS;
}

result rc_get_bind_info(rc_bind_info& info) {
  const rc_ctrl* context = rc_context();
  if (context == nullptr) return SUCCESS;
  info = {.bound = context->bound,
          .code = context->bind_code,
          .id = context->bind_id,
          .name = context->bind_name};
  return SUCCESS;
}

}  // namespace dravex
