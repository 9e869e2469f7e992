// The reporter's devices: one queue and connection for each server kind.
#include "services/reporter/reporter_device.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string_view>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/hub_request.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr size_t RECEIVE_SIZE = 1024;
constexpr std::string_view ACCEPTED_STATUS = "HTTP/1.1 200 ";
constexpr std::array<uint16_t, 8> ACCEPTED_REPLIES{2006, 3012, 4004, 4008, 4012, 5004, 5006, 3010};

struct reporter_cmd {
  report_packet packet;
  uint32_t attempts = 0;  // failed so far
};

struct reporter_device {
  reporter_kind kind = reporter_kind::SERVER_INDEX;
  proxy_socket socket;
  std::vector<uint8_t> received;
  std::deque<reporter_cmd> queue;
  std::optional<reporter_cmd> current;
  scoped_timer retry;
};

constexpr size_t DEVICE_COUNT = 4;

std::array<reporter_device, DEVICE_COUNT>& devices() {
  static auto& all = *new std::array<reporter_device, DEVICE_COUNT>;  // callbacks may come after exit
  return all;
}

std::optional<size_t> index_of(reporter_kind kind) {
  const auto number = static_cast<uint32_t>(kind);
  if (number < static_cast<uint32_t>(reporter_kind::SERVER_INDEX) || number > DEVICE_COUNT)
    return std::nullopt;
  return number - 1;
}

void execute(reporter_device& device);

void finish_current(reporter_device& device) {
  device.current.reset();
  device.received.clear();
  execute(device);
}

// A report that failed goes behind the others and is tried once more after a pause; then it is dropped.
void network_error(reporter_device& device) {
  device.socket.close();
  device.received.clear();
  if (!device.current) return execute(device);
  if (++device.current->attempts >= get_reporter_setting().retry_limit) return finish_current(device);
  device.queue.push_back(std::move(*device.current));
  device.current.reset();
  device.retry.start_once(REPORTER_RETRY_DELAY, [&device] { execute(device); });
}

// The server's answer is read through and dropped: nothing of it is kept.
result handle_reply(std::span<const uint8_t> command) {
  std::vector<uint8_t> reply{command.begin(), command.end()};
  if (aes_decrypt(reply) != SUCCESS) return REPORTER_BAD_REPLY;
  byte_reader in{reply};
  const std::optional<hub_cmd_header> header = read_hub_cmd_header(in, hub_form::HUB);
  if (!header || std::ranges::find(ACCEPTED_REPLIES, header->command_id) == ACCEPTED_REPLIES.end())
    return REPORTER_UNKNOWN_REPLY;
  in.skip(1);  // the server's result
  return in.ok() ? SUCCESS : REPORTER_BAD_REPLY;
}

void receive_more(reporter_device& device, size_t length);

void on_received(reporter_device& device) {
  const std::span<const uint8_t> received = device.received;
  const std::optional<size_t> head = http_head_length(received);
  if (!head) return receive_more(device, 0);
  if (!text_of(received).starts_with(ACCEPTED_STATUS) || *head > RECEIVE_SIZE) return network_error(device);
  const std::optional<uint64_t> length = framed_reply_length(received.subspan(*head));
  if (!length) return receive_more(device, 0);
  const uint64_t total = *head + *length;
  if (total > MAX_REPORTER_REPLY) return network_error(device);
  if (received.size() < total) return receive_more(device, static_cast<size_t>(total - received.size()));
  // Bytes behind the reply belong to nothing.
  if (handle_reply(received.subspan(*head, static_cast<size_t>(*length))) != SUCCESS)
    return network_error(device);
  finish_current(device);
}

// Zero: whatever comes next, short of the byte that the head's text keeps free.
void receive_more(reporter_device& device, size_t length) {
  // Before the whole head and prefix are in, a reply is held to the buffer; a full one is malformed.
  const size_t room = RECEIVE_SIZE - 1 - std::min(device.received.size(), RECEIVE_SIZE - 1);
  if (length == 0 && room == 0) return network_error(device);
  receive_hub_reply(device.socket, device.received, length, room, [&device](result code) {
    if (code != SUCCESS) return network_error(device);
    on_received(device);
  });
}

void send_current(reporter_device& device) {
  socket_proxy_send(device.socket, device.current->packet.bytes, [&device](result sent) {
    if (sent != SUCCESS) return network_error(device);
    device.received.clear();
    receive_more(device, 0);
  });
}

void execute(reporter_device& device) {
  if (device.current || device.retry.is_running()) return;
  if (device.queue.empty()) return device.socket.close();
  device.current = std::move(device.queue.front());
  device.queue.pop_front();
  if (device.socket.is_open()) return send_current(device);  // kept from the report before
  const reporter_server& server = get_reporter_setting().servers.at(*index_of(device.kind));
  result code = socket_proxy_create(device.socket, socket_type::STREAM);
  if (code == SUCCESS) {
    code =
        socket_proxy_connect_by_domain(device.socket, server.host, server.port, [&device](result connected) {
          if (connected != SUCCESS) return network_error(device);
          send_current(device);
        });
  }
  if (code != SUCCESS) network_error(device);
}

}  // namespace

void init_reporter_devices() {
  for (size_t i = 0; i < DEVICE_COUNT; ++i) {
    reporter_device& device = devices()[i];
    device.retry.cancel();
    device.socket.close();
    device.queue.clear();
    device.current.reset();
    device.received.clear();
    device.kind = static_cast<reporter_kind>(i + 1);
  }
}

void uninit_reporter_devices() {
  init_reporter_devices();
}

result reporter_commit_cmd_new(report_packet packet) {
  const std::optional<size_t> index = index_of(packet.kind);
  if (!index) return REPORTER_INVALID_KIND;
  reporter_device& device = devices()[*index];
  device.queue.push_back({.packet = std::move(packet)});
  execute(device);
  return SUCCESS;
}

bool reporter_device_is_idle(reporter_kind kind) {
  const std::optional<size_t> index = index_of(kind);
  if (!index) return true;
  const reporter_device& device = devices()[*index];
  return !device.current && device.queue.empty() && !device.socket.is_open() && !device.retry.is_running();
}

bool reporter_device_is_pausing(reporter_kind kind) {
  const std::optional<size_t> index = index_of(kind);
  return index && devices()[*index].retry.is_running();
}

}  // namespace dravex
