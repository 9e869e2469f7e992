// The player server: its listener, the request reader, and the body sent chunk by chunk as playback reads it.
#include "vod/player_server.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"
#include "transfer/socket_proxy/socket_proxy.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

constexpr size_t HEAD_LIMIT = 16384;  // a request whose headers do not fit is closed
constexpr size_t RECEIVE_SIZE = 1024;
constexpr size_t PATH_LIMIT = 4096;
constexpr size_t HEADER_LINE_LIMIT = 255;
// Each connection holds one buffer of this much, which playback fills and the socket sends in turn.
constexpr uint64_t BODY_CHUNK = 16384;
// A player that stops reading keeps its connection; the oldest idle one gives way to a new player.
constexpr size_t MAX_CONNECTIONS = 16;
constexpr int LISTEN_BACKLOG = 64;
constexpr std::string_view END_OF_HEAD = "\r\n\r\n";
constexpr std::string_view STATUS_LINES_TAIL =
    "Server: brondel/5.0.0.72\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";

using body_buffer = std::shared_ptr<std::vector<uint8_t>>;

struct connection {
  uint64_t id = 0;
  proxy_socket socket;
  std::string received;  // the request, then the reply's head until it is sent
  // Shared with the playback read and the send under way, which may outlive the connection.
  body_buffer buffer;
  uint64_t position = 0;
  uint64_t remaining = 0;
  uint32_t task_id = 0;
  uint32_t file_index = 0;
  uint32_t progress_time = 0;  // ms: the accept, then each body chunk that went out
};

// Playback keeps one waiting read for each task, and a newer read ends the older one. A player that seeks
// opens a new connection while the old one still waits, and one that quit leaves a connection that reads on
// until a send fails. A connection whose read another connection's took over waits, and reads again once
// that one is done: no reply ends before the length that its head promised.
struct task_turn {
  uint64_t holder = 0;            // the connection that took the read over last
  std::vector<uint64_t> waiting;  // connections whose reads were taken over, the latest last
};

struct server_state {
  proxy_socket listener;
  std::map<uint64_t, std::unique_ptr<connection>> connections;
  std::map<uint32_t, task_turn> turns;  // by task id, while a connection of the task waits
  uint64_t reading = 0;                 // the connection whose read playback is being handed
  uint64_t next_id = 1;
};

server_state& state() {
  static server_state& server = *new server_state;  // core thread only; outlives the loop's last callback
  return server;
}

connection* find(uint64_t id) {
  const auto found = state().connections.find(id);
  return found == state().connections.end() ? nullptr : found->second.get();
}

void read_chunk(connection& c);

void close_connection(connection& c) {
  const uint32_t task_id = c.task_id;
  const uint64_t id = c.id;
  c.socket.close();
  state().connections.erase(id);
  const auto turn = state().turns.find(task_id);
  if (turn == state().turns.end()) return;
  std::vector<uint64_t>& waiting = turn->second.waiting;
  std::erase(waiting, id);
  if (turn->second.holder != id) return;
  if (waiting.empty()) {
    state().turns.erase(turn);
    return;
  }
  // The connection that waited last reads again, and holds the read until it is done in turn.
  connection& next = *find(waiting.back());
  waiting.pop_back();
  turn->second.holder = next.id;
  read_chunk(next);
}

// Playback of the task failed or stopped: the connections that wait would only fail when they read again,
// and a read passed on would start playback again.
void close_task_connections(connection& c) {
  const auto turn = state().turns.find(c.task_id);
  if (turn != state().turns.end()) {
    const std::vector<uint64_t> waiting = std::move(turn->second.waiting);
    state().turns.erase(turn);
    for (const uint64_t id : waiting) {
      if (connection* other = find(id)) close_connection(*other);
    }
  }
  close_connection(c);
}

// The read of another connection of the task, being handed to playback, took this one's over.
bool taken_over(const connection& c) {
  const connection* taker = find(state().reading);
  if (taker == nullptr || taker->id == c.id || taker->task_id != c.task_id) return false;
  task_turn& turn = state().turns[c.task_id];
  turn.waiting.push_back(c.id);
  turn.holder = taker->id;
  return true;
}

// Makes room for one more connection.
void close_oldest_idle() {
  auto& connections = state().connections;
  if (connections.size() < MAX_CONNECTIONS) return;
  const uint32_t now = ka_monotonic_ms();
  const auto oldest = std::ranges::max_element(
      connections, {}, [now](const auto& entry) { return now - entry.second->progress_time; });
  close_connection(*oldest->second);
}

void body_sent(uint64_t id, uint64_t length, result code) {
  connection* sent = find(id);
  if (sent == nullptr) return;
  if (code != SUCCESS) return close_connection(*sent);
  sent->position += length;
  sent->remaining -= std::min(length, sent->remaining);
  sent->progress_time = ka_monotonic_ms();
  read_chunk(*sent);
}

void read_answered(uint64_t id, result code, uint64_t got) {
  connection* reader = find(id);
  if (reader == nullptr) return;
  if (code == VOD_READ_REPLACED && taken_over(*reader)) return;
  if (code != SUCCESS || got == 0) return close_task_connections(*reader);
  socket_proxy_send_shared(reader->socket, reader->buffer, got,
                           [id, got](result sent) { body_sent(id, got, sent); });
}

// The next chunk of the body, from playback, which answers at once or once the download has it.
void read_chunk(connection& c) {
  if (c.remaining == 0) return close_connection(c);
  const uint64_t wanted = std::min({c.remaining, BODY_CHUNK, uint64_t{c.buffer->size()}});
  const uint64_t id = c.id;
  state().reading = id;
  const result started = vdm_vod_async_read_file(
      c.task_id, c.file_index, c.position, wanted, std::span{*c.buffer}.first(wanted), 0,
      [id, kept = c.buffer](result code, uint64_t got) { read_answered(id, code, got); }, id);
  state().reading = 0;
  // A read that failed at once has answered nothing.
  if (started != SUCCESS) {
    if (connection* reader = find(id)) close_task_connections(*reader);
  }
}

void send_head(connection& c, bool body_follows) {
  socket_proxy_send(c.socket, bytes_of(c.received), [id = c.id, body_follows](result code) {
    connection* sent = find(id);
    if (sent == nullptr) return;
    sent->received = {};
    // The close ends a reply without a body, which has no length.
    if (code != SUCCESS || !body_follows) return close_connection(*sent);
    read_chunk(*sent);
  });
}

std::string reply_head(uint64_t start, uint64_t size) {
  std::string head = start == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
  head += STATUS_LINES_TAIL;
  head += "Content-Length:" + std::to_string(size - start) + "\r\n";
  if (start != 0) {
    head += "Content-Range: bytes " + std::to_string(start) + '-' + std::to_string(size - 1) + '/' +
            std::to_string(size) + "\r\n";
  }
  return head + "Connection:close\r\n\r\n";
}

std::string short_reply(std::string_view status_line) {
  return std::string{status_line} + "\r\n" + std::string{STATUS_LINES_TAIL} + "Connection:close\r\n\r\n";
}

void answer(connection& c, const player_request& request) {
  c.received = {};
  bool known = false;
  const auto size = vdm_served_file_size(request.task_id, request.file_index, known);
  if (!known) {
    c.received = short_reply("HTTP/1.1 404 File not found");
  } else if (!size || *size == 0) {
    return close_connection(c);
  } else if (request.range_start >= *size) {
    c.received = short_reply("HTTP/1.1 416 Range Not Satisfiable");
  } else {
    c.position = request.range_start;
    c.remaining = *size - request.range_start;
    c.task_id = request.task_id;
    c.file_index = request.file_index;
    c.buffer = std::make_shared<std::vector<uint8_t>>(std::min(BODY_CHUNK, c.remaining));
    c.received = reply_head(request.range_start, *size);
    return send_head(c, true);
  }
  send_head(c, false);
}

void receive_request(connection& c) {
  socket_proxy_uncomplete_recv(c.socket, RECEIVE_SIZE,
                               [id = c.id](result code, std::span<const uint8_t> bytes) {
                                 connection* reader = find(id);
                                 if (reader == nullptr) return;
                                 if (code != SUCCESS) return close_connection(*reader);
                                 reader->received.append(text_of(bytes));
                                 if (reader->received.find(END_OF_HEAD) == std::string::npos) {
                                   if (reader->received.size() >= HEAD_LIMIT)
                                     return close_connection(*reader);
                                   return receive_request(*reader);
                                 }
                                 const auto request = http_server_parse_get_request(reader->received);
                                 if (!request) return close_connection(*reader);
                                 answer(*reader, *request);
                               });
}

void accept_next() {
  socket_proxy_accept(state().listener, [](result code, proxy_socket accepted) {
    if (code == CANCELLED) return;
    if (code == SUCCESS) {
      close_oldest_idle();
      auto added = std::make_unique<connection>();
      added->id = state().next_id++;
      added->socket = std::move(accepted);
      added->progress_time = ka_monotonic_ms();
      connection& c = *added;
      state().connections.emplace(c.id, std::move(added));
      receive_request(c);
    }
    if (state().listener.is_open()) accept_next();
  });
}

// Leading digits, or 0 when there are none.
uint64_t leading_number(std::string_view& text) {
  uint64_t value = 0;
  while (!text.empty() && is_digit(text.front()) && value < UINT32_MAX) {
    value = value * 10 + static_cast<uint64_t>(text.front() - '0');
    text.remove_prefix(1);
  }
  return value;
}

}  // namespace

std::optional<player_request> http_server_parse_get_request(std::string_view text) {
  const size_t head_end = text.find(END_OF_HEAD);
  if (head_end == std::string_view::npos || !text.starts_with("GET /")) return std::nullopt;
  const std::string_view head = text.substr(0, head_end + 2);
  const size_t blank = head.find(' ', 5);
  if (blank == std::string_view::npos || blank - 5 > PATH_LIMIT) return std::nullopt;
  std::string_view path = head.substr(5, blank - 5);

  player_request request;
  request.task_id = static_cast<uint32_t>(leading_number(path));
  if (!path.empty()) path.remove_prefix(1);
  request.file_index = static_cast<uint32_t>(leading_number(path));

  std::string_view lines = head.substr(head.find("\r\n") + 2);
  while (!lines.empty()) {
    const size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    if (line.size() > HEADER_LINE_LIMIT || line.find(':') == std::string_view::npos) break;
    if (!line.starts_with("Range:")) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The last character is left out: "bytes=1000-" reads 1000, and a range with an end reads nothing.
    if (value.empty()) continue;
    value.remove_suffix(1);
    if (const auto start = parse_decimal(value)) request.range_start = *start;
  }
  return request;
}

result http_server_start(uint16_t port, uint16_t& bound_port) {
  server_state& server = state();
  if (server.listener.is_open()) return FAILURE;
  DRAVEX_TRY(socket_proxy_create(server.listener, socket_type::STREAM));
  ka_sockaddr address{.port = ka_htons(port)};
  result code = socket_proxy_bind(server.listener, address);
  if (code == SUCCESS) code = socket_proxy_listen(server.listener, LISTEN_BACKLOG);
  if (code != SUCCESS) {
    server.listener.close();
    return code;
  }
  bound_port = ka_ntohs(address.port);
  accept_next();
  return SUCCESS;
}

void http_server_stop() {
  server_state& server = state();
  server.listener.close();
  for (auto& [id, c] : server.connections) c->socket.close();
  server.connections.clear();
  server.turns.clear();
}

}  // namespace dravex
