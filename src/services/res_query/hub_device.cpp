// The hub devices: one command at a time for each server kind, with its retries and its reply.
#include "services/res_query/hub_device.h"

#include <array>
#include <deque>
#include <string_view>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/hub_request.h"
#include "transfer/http_data_pipe/http_response_header.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr size_t RECEIVE_SIZE = 1024;
constexpr size_t MAX_HEAD_LENGTH = 4096;  // a server that sends more before its blank line is broken
constexpr size_t MAX_CDN_REPLY = 1023;
constexpr std::string_view SCRIPT_START = "<script>";
constexpr std::string_view SCRIPT_END = "</script>";

constexpr std::array KINDS{hub_server_kind::SERVER_HUB,  hub_server_kind::PEER_HUB,
                           hub_server_kind::PARTNER_CDN, hub_server_kind::TRACKER,
                           hub_server_kind::CDN_MANAGER, hub_server_kind::VIP_HUB,
                           hub_server_kind::BT_HUB,      hub_server_kind::EMULE_HUB};

// The kinds whose silence the one-second check cuts short. The others wait out their receive's own time-out.
constexpr std::array WATCHED_KINDS{hub_server_kind::SERVER_HUB, hub_server_kind::PEER_HUB,
                                   hub_server_kind::TRACKER, hub_server_kind::PARTNER_CDN,
                                   hub_server_kind::VIP_HUB};

struct hub_device {
  hub_server_kind kind = hub_server_kind::SERVER_HUB;
  proxy_socket socket;
  std::vector<uint8_t> received;
  std::deque<hub_command> queue;
  std::optional<hub_command> current;
  scoped_timer retry;
  uint32_t send_time = 0;           // seconds
  bool on_kept_connection = false;  // the current command went out on the connection of the last reply
};

std::array<hub_device, KINDS.size()>& devices() {
  static auto& all =
      *new std::array<hub_device, KINDS.size()>;  // callbacks may come after exit's destructors
  return all;
}

hub_device& device_of(hub_server_kind kind) {
  for (hub_device& device : devices())
    if (device.kind == kind) return device;
  return devices().front();
}

hub_form form_of(hub_server_kind kind) {
  return kind == hub_server_kind::SERVER_HUB || kind == hub_server_kind::BT_HUB ? hub_form::HUB
                                                                                : hub_form::PEER_HUB;
}

// The code with which an owner of the kind learns that its command failed for good.
result failure_of(hub_server_kind kind) {
  return kind == hub_server_kind::BT_HUB || kind == hub_server_kind::CDN_MANAGER ? HUB_COMMAND_FAILED
                                                                                 : FAILURE;
}

void execute(hub_device& device);

// Whether the connection may carry the next command.
enum class socket_after : uint8_t {
  CLOSE,
  KEEP,  // the reply ended where the bytes that came did: nothing of it is left to read
};

void finish_current(hub_device& device, result outcome, std::span<const uint8_t> reply,
                    socket_after after = socket_after::CLOSE) {
  if (after == socket_after::CLOSE) device.socket.close();
  device.received.clear();
  std::optional<hub_command> done = std::exchange(device.current, std::nullopt);
  if (done && done->owner != 0 && done->on_reply) done->on_reply(outcome, reply);
  execute(device);
}

void fail_current(hub_device& device, socket_after after = socket_after::CLOSE) {
  finish_current(device, failure_of(device.kind), {}, after);
}

// A connection that failed: the command goes behind the others and is tried again after a pause.
void network_error(hub_device& device) {
  device.socket.close();
  device.received.clear();
  if (!device.current) return execute(device);
  hub_command& command = *device.current;
  if (command.owner == 0 && command.command_id != ENROLLSP1_COMMAND)
    return finish_current(device, FAILURE, {});
  if (++command.retries > get_res_query_setting().max_retry) return fail_current(device);
  device.queue.push_back(std::move(command));
  device.current.reset();
  device.retry.start_once(HUB_RETRY_DELAY, [&device] { execute(device); });
}

// The BitTorrent hub's owners learn of a reply that is not theirs or cannot be read by a code of its own.
void refuse_reply(hub_device& device, socket_after after) {
  if (device.kind != hub_server_kind::BT_HUB) return fail_current(device, after);
  finish_current(device, HUB_REPLY_TOO_LARGE, {}, after);
}

void on_reply(hub_device& device, std::vector<uint8_t> reply, socket_after after) {
  hub_command& command = *device.current;
  if (open_hub_reply(reply, command.session_number) != SUCCESS) return refuse_reply(device, after);
  byte_reader in{reply};
  const std::optional<hub_cmd_header> header = read_hub_cmd_header(in, form_of(device.kind));
  if (!header || header->sequence != command.sequence) return refuse_reply(device, after);
  finish_current(device, SUCCESS, reply, after);
}

// Our requests ask the server to close after its reply, and a server that says it will is taken at its word,
// so that the next command does not meet a closed connection.
socket_after after_reply(std::span<const uint8_t> received, size_t reply_end) {
  http_response_header header;
  const std::optional<size_t> head = http_head_length(received);
  const bool kept =
      head && http_parse_header(text_of(received.first(*head)), header) == SUCCESS && header.keep_alive;
  return kept && received.size() == reply_end ? socket_after::KEEP : socket_after::CLOSE;
}

// A server may close a connection that it was asked to close while the next command is on its way. That
// command goes out again at once on a new connection, in its place and without counting as a try; only once,
// since the new connection is not a kept one.
void connection_failed(hub_device& device) {
  if (!device.current || !std::exchange(device.on_kept_connection, false) || !device.received.empty())
    return network_error(device);
  device.socket.close();
  device.queue.push_front(std::move(*device.current));
  device.current.reset();
  execute(device);
}

void receive_more(hub_device& device, size_t length);

void on_received(hub_device& device) {
  const std::span<const uint8_t> received = device.received;
  if (device.kind == hub_server_kind::CDN_MANAGER) {
    const std::string_view text = text_of(received);
    const size_t end = text.find(SCRIPT_END);
    if (text.find(SCRIPT_START) != std::string_view::npos && end != std::string_view::npos) {
      const std::vector<uint8_t> reply(received.begin(), received.end());  // finishing clears the buffer
      return finish_current(device, SUCCESS, reply, after_reply(received, end + SCRIPT_END.size()));
    }
    if (received.size() >= MAX_CDN_REPLY) return network_error(device);
    return receive_more(device, 0);
  }
  const std::optional<size_t> head = http_head_length(received);
  if (!head) return received.size() >= MAX_HEAD_LENGTH ? fail_current(device) : receive_more(device, 0);
  const std::span<const uint8_t> rest = received.subspan(*head);
  const std::optional<uint64_t> length =
      device.current->session_number ? enveloped_reply_length(rest) : framed_reply_length(rest);
  if (!length) return receive_more(device, 0);
  const uint64_t total = *head + *length;
  // Tried again like a lost connection: the next answer may be one that fits.
  if (total > MAX_HUB_REPLY_LENGTH) return network_error(device);
  if (received.size() < total) return receive_more(device, static_cast<size_t>(total - received.size()));
  // Bytes behind the reply belong to nothing, and would be taken for the start of the next one.
  on_reply(device, {rest.begin(), rest.begin() + static_cast<ptrdiff_t>(*length)},
           after_reply(received, static_cast<size_t>(total)));
}

// Zero: whatever comes next.
void receive_more(hub_device& device, size_t length) {
  receive_hub_reply(device.socket, device.received, length, RECEIVE_SIZE, [&device](result code) {
    if (code != SUCCESS) return connection_failed(device);
    on_received(device);
  });
}

void send_current(hub_device& device) {
  socket_proxy_send(device.socket, device.current->bytes, [&device](result sent) {
    if (sent != SUCCESS) return connection_failed(device);
    device.received.clear();
    receive_more(device, 0);
  });
}

void on_connected(hub_device& device, result code) {
  if (code != SUCCESS) return network_error(device);
  send_current(device);
}

// The connection of the last reply carries the next command; it is closed once no command waits.
void execute(hub_device& device) {
  if (device.current || device.retry.is_running()) return;
  if (device.queue.empty()) return device.socket.close();
  device.current = std::move(device.queue.front());
  device.queue.pop_front();
  device.send_time = ka_monotonic_seconds();
  device.on_kept_connection = device.socket.is_open();
  if (device.on_kept_connection) return send_current(device);
  const hub_server& server = hub_server_of(device.kind);
  result code = socket_proxy_create(device.socket, socket_type::STREAM);
  if (code == SUCCESS) {
    code = socket_proxy_connect_by_domain(device.socket, server.host, server.port,
                                          [&device](result connected) { on_connected(device, connected); });
  }
  // A connect that cannot start is a failed connection like any other: the owner hears, the next one starts.
  if (code != SUCCESS) network_error(device);
}

}  // namespace

void init_hub_devices() {
  for (size_t i = 0; i < KINDS.size(); ++i) {
    hub_device& device = devices()[i];
    device.queue.clear();
    device.current.reset();
    device.socket.close();
    device.retry.cancel();
    device.received.clear();
    device.kind = KINDS[i];
  }
}

void uninit_hub_devices() {
  init_hub_devices();
}

void res_query_commit_cmd(hub_server_kind kind, hub_command command) {
  hub_device& device = device_of(kind);
  device.queue.push_back(std::move(command));
  execute(device);
}

result res_query_remove_cmd(hub_server_kind kind, uint32_t owner) {
  hub_device& device = device_of(kind);
  bool matched = false;
  if (device.current && device.current->owner == owner) {
    device.current->owner = 0;
    matched = true;
  }
  matched |=
      std::erase_if(device.queue, [owner](const hub_command& command) { return command.owner == owner; }) > 0;
  if (device.queue.empty() && !device.current) device.retry.cancel();
  return matched ? SUCCESS : FAILURE;
}

void hub_devices_check_stalls() {
  const uint32_t now = ka_monotonic_seconds();
  for (const hub_server_kind kind : WATCHED_KINDS) {
    hub_device& device = device_of(kind);
    if (!device.current) continue;
    if (now - device.send_time >= HUB_STALL_SECONDS && now - device.send_time < UINT32_MAX / 2)
      network_error(device);
  }
}

bool hub_device_is_idle(hub_server_kind kind) {
  const hub_device& device = device_of(kind);
  return !device.current && device.queue.empty() && !device.socket.is_open() && !device.retry.is_running();
}

bool hub_device_is_pausing(hub_server_kind kind) {
  return device_of(kind).retry.is_running();
}

}  // namespace dravex
