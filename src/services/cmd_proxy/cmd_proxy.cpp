// The command proxies: their connections, the framed commands sent and the numbered replies collected.
#include "services/cmd_proxy/cmd_proxy.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/url_coding.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/hub_request.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr size_t MAX_PROXIED_HOST_LENGTH = 128;
constexpr size_t MAX_WAITING_COMMANDS = 51;
constexpr size_t MAX_HTTP_HEAD_LENGTH = 1023;
constexpr size_t RECEIVE_SIZE = 1023;  // while a reply has not told its length

struct recv_info {
  uint32_t id = 0;
  std::vector<uint8_t> packet;
};

struct cmd_proxy {
  std::optional<std::string> host;
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t flags = 0;

  proxy_socket socket;                        // open from the first command to a failure
  std::deque<std::vector<uint8_t>> commands;  // the first one waits for the connection or is being sent
  std::vector<uint8_t> received;
  uint32_t next_reply_id = 0;
  std::deque<recv_info> replies;
  result error = SUCCESS;
};

struct cmd_proxy_manager {
  std::map<uint32_t, cmd_proxy> proxies;
  uint32_t last_id = 0;
};

cmd_proxy_manager g_cmd_proxy_manager;

cmd_proxy* find_proxy(uint32_t id) {
  const auto found = g_cmd_proxy_manager.proxies.find(id);
  return found == g_cmd_proxy_manager.proxies.end() ? nullptr : &found->second;
}

uint32_t add_proxy(cmd_proxy proxy) {
  uint32_t& id = g_cmd_proxy_manager.last_id;
  ++id;
  while (id == 0 || find_proxy(id)) ++id;
  g_cmd_proxy_manager.proxies.emplace(id, std::move(proxy));
  return id;
}

// A failed proxy stays as it is until its caller closes it.
void fail_on_error(cmd_proxy& proxy, result code) {
  if (code == SUCCESS) return;
  proxy.error = code;
  proxy.socket.close();
}

std::string post_head(const cmd_proxy& proxy, size_t content_length) {
  return "POST http://" + proxy.host.value_or("") + ':' + std::to_string(proxy.port) +
         "/ HTTP/1.1\r\nContent-Length: " + std::to_string(content_length) +
         "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n\r\n";
}

result cmd_proxy_send_update(cmd_proxy& proxy) {
  if (proxy.commands.empty()) return SUCCESS;
  std::vector<uint8_t>& command = proxy.commands.front();
  if (proxy.flags & CMD_PROXY_ENCIPHER) DRAVEX_TRY(aes_encrypt(command));

  byte_writer packet;
  if (proxy.flags & CMD_PROXY_HTTP_WRAP) packet.text(post_head(proxy, command.size()));
  socket_proxy_send(proxy.socket, packet.bytes(command).written(), [&proxy](result code) {
    proxy.commands.pop_front();
    fail_on_error(proxy, code == SUCCESS ? cmd_proxy_send_update(proxy) : code);
  });
  return SUCCESS;
}

// Takes the complete replies out of what was received. `missing` is what the next one lacks, or 0 when it has
// not told yet.
result cmd_proxy_parse_recv_cmd(cmd_proxy& proxy, size_t& missing) {
  while (true) {
    const std::span<const uint8_t> received = proxy.received;
    std::optional<size_t> head_length = 0;
    if (proxy.flags & CMD_PROXY_HTTP_WRAP) {
      head_length = http_head_length(received.first(std::min(received.size(), MAX_HTTP_HEAD_LENGTH)));
    }
    if (!head_length) return received.size() < MAX_HTTP_HEAD_LENGTH ? SUCCESS : CMD_PROXY_REPLY_TOO_LARGE;

    const auto length = framed_reply_length(received.subspan(*head_length));
    if (!length) return SUCCESS;
    const uint64_t total = *head_length + *length;
    if (total > MAX_HUB_REPLY_LENGTH) return CMD_PROXY_REPLY_TOO_LARGE;
    if (total > received.size()) {
      missing = total - received.size();
      return SUCCESS;
    }

    const auto framed = received.subspan(*head_length, *length);
    std::vector<uint8_t> packet(framed.begin(), framed.end());
    if (proxy.flags & CMD_PROXY_ENCIPHER) DRAVEX_TRY(aes_decrypt(packet));
    proxy.replies.push_back({proxy.next_reply_id++, std::move(packet)});
    proxy.received.erase(proxy.received.begin(), proxy.received.begin() + static_cast<ptrdiff_t>(total));
  }
}

result cmd_proxy_recv_update(cmd_proxy& proxy) {
  size_t missing = 0;
  DRAVEX_TRY(cmd_proxy_parse_recv_cmd(proxy, missing));

  auto on_received = [&proxy](result code, std::span<const uint8_t> bytes) {
    proxy.received.insert(proxy.received.end(), bytes.begin(), bytes.end());
    // A server may be silent for as long as it likes, even in the middle of a reply.
    fail_on_error(proxy, code == SUCCESS || code == TIMED_OUT ? cmd_proxy_recv_update(proxy) : code);
  };
  if (missing > 0) {
    socket_proxy_recv(proxy.socket, missing, on_received);
  } else {
    socket_proxy_uncomplete_recv(proxy.socket, RECEIVE_SIZE, on_received);
  }
  return SUCCESS;
}

result start_exchange(cmd_proxy& proxy) {
  DRAVEX_TRY(cmd_proxy_send_update(proxy));
  return cmd_proxy_recv_update(proxy);
}

result connect_proxy(cmd_proxy& proxy) {
  DRAVEX_TRY(socket_proxy_create(proxy.socket, socket_type::STREAM));
  auto on_connected = [&proxy](result code) {
    fail_on_error(proxy, code == SUCCESS ? start_exchange(proxy) : code);
  };
  if (proxy.host) return socket_proxy_connect_by_domain(proxy.socket, *proxy.host, proxy.port, on_connected);
  socket_proxy_connect(proxy.socket, {.port = ka_htons(proxy.port), .address = proxy.address}, on_connected);
  return SUCCESS;
}

}  // namespace

void uninit_cmd_proxy_module() {
  g_cmd_proxy_manager.proxies.clear();
}

result pm_create_cmd_proxy(uint32_t address, uint16_t port, uint32_t flags, uint32_t& id) {
  id = add_proxy({.address = address, .port = port, .flags = flags});
  return SUCCESS;
}

result pm_create_cmd_proxy_by_domain(std::string_view host, uint16_t port, uint32_t flags, uint32_t& id) {
  if (host.size() > MAX_PROXIED_HOST_LENGTH) return CMD_PROXY_HOST_TOO_LONG;
  if (has_line_break_or_nul(host)) return INVALID_ARGUMENT;  // it goes into the request line
  id = add_proxy({.host = std::string{host}, .port = port, .flags = flags});
  return SUCCESS;
}

result pm_cmd_proxy_get_info(uint32_t id, cmd_proxy_info& info) {
  const cmd_proxy* proxy = find_proxy(id);
  if (!proxy) return CMD_PROXY_NOT_FOUND;
  info = {.error = proxy->error};
  if (proxy->error == SUCCESS && !proxy->replies.empty()) {
    info.reply_id = proxy->replies.front().id;
    info.reply_length = static_cast<uint32_t>(proxy->replies.front().packet.size());
  }
  return SUCCESS;
}

result pm_cmd_proxy_send(uint32_t id, std::span<const uint8_t> command) {
  cmd_proxy* proxy = find_proxy(id);
  if (!proxy) return CMD_PROXY_NOT_FOUND;
  if (proxy->commands.size() >= MAX_WAITING_COMMANDS) return CMD_PROXY_QUEUE_FULL;
  proxy->commands.emplace_back(command.begin(), command.end());
  if (proxy->error == SUCCESS && proxy->commands.size() == 1) {
    fail_on_error(*proxy, proxy->socket.is_open() ? cmd_proxy_send_update(*proxy) : connect_proxy(*proxy));
  }
  return SUCCESS;
}

result pm_cmd_proxy_get_recv_info(uint32_t id, uint32_t reply_id, std::span<uint8_t> buffer) {
  cmd_proxy* proxy = find_proxy(id);
  if (!proxy) return CMD_PROXY_NOT_FOUND;
  const auto reply = std::ranges::find(proxy->replies, reply_id, &recv_info::id);
  if (reply == proxy->replies.end()) return CMD_PROXY_NO_SUCH_REPLY;
  if (reply->packet.size() > buffer.size()) return CMD_PROXY_BUFFER_TOO_SMALL;
  std::ranges::copy(reply->packet, buffer.begin());
  proxy->replies.erase(reply);
  return SUCCESS;
}

result pm_cmd_proxy_close(uint32_t id) {
  return g_cmd_proxy_manager.proxies.erase(id) == 0 ? CMD_PROXY_NOT_FOUND : SUCCESS;
}

}  // namespace dravex
