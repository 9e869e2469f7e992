// The player server: its listener, the request reader, and the body sent in large reads of playback.
#include "vod/player_server.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2sp/p2sp_task.h"
#include "platform/text/strings.h"
#include "transfer/socket_proxy/socket_proxy.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

constexpr size_t HEAD_LIMIT = 16384;  // a request whose headers do not fit is closed
constexpr size_t RECEIVE_SIZE = 1024;
constexpr size_t PATH_LIMIT = 4096;
constexpr size_t HEADER_LINE_LIMIT = 255;
constexpr uint64_t BODY_CHUNK = VOD_MAX_READ;
// What playback holds at once goes out in writes of up to this much: one read a round trip would hold a
// player on a fast line to a few chunks a turn of the loop.
constexpr size_t BODY_WRITE = 4U << 20U;
constexpr int LISTEN_BACKLOG = 64;
constexpr std::string_view END_OF_HEAD = "\r\n\r\n";
constexpr std::string_view STATUS_LINES_TAIL =
    "Server: brondel/5.0.0.72\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";

struct connection {
  uint64_t id = 0;
  proxy_socket socket;
  std::string received;
  std::vector<uint8_t> buffer;  // the body's next write, gathered from playback's reads
  uint64_t filled = 0;
  uint64_t position = 0;
  uint64_t remaining = 0;
  uint32_t task_id = 0;
  uint32_t file_index = 0;
  bool reading = false;  // playback writes into the buffer until its read answers
  bool in_read_call = false;
  bool read_ok = false;
  bool closed = false;
};

struct server_state {
  proxy_socket listener;
  std::map<uint64_t, std::unique_ptr<connection>> connections;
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

// A connection whose buffer playback may still fill is freed when that read answers.
void close_connection(connection& c) {
  c.socket.close();
  c.closed = true;
  if (!c.reading) state().connections.erase(c.id);
}

void read_more(connection& c);

void send_bytes(connection& c, std::span<const uint8_t> bytes, bool body) {
  socket_proxy_send(c.socket, bytes, [id = c.id, body, length = bytes.size()](result code) {
    connection* sent = find(id);
    if (sent == nullptr) return;
    if (code != SUCCESS) return close_connection(*sent);
    if (body) {
      sent->position += length;
      sent->remaining -= std::min<uint64_t>(length, sent->remaining);
      sent->filled = 0;
    }
    read_more(*sent);
  });
}

void send_filled(connection& c) {
  if (c.filled == 0) return close_connection(c);
  send_bytes(c, std::span{c.buffer}.first(c.filled), true);
}

void read_answered(uint64_t id, result code, uint64_t got) {
  connection* reader = find(id);
  if (reader == nullptr) return;
  reader->reading = false;
  const bool ok = code == SUCCESS && got != 0;
  if (ok) reader->filled += got;
  if (reader->in_read_call) {
    reader->read_ok = ok;
    return;
  }
  if (reader->closed) return close_connection(*reader);
  // It waited for the download: what it has goes out now.
  send_filled(*reader);
}

// Reads on while playback answers at once, then sends what it gathered.
void read_more(connection& c) {
  if (c.remaining == 0) return close_connection(c);
  for (;;) {
    const uint64_t wanted = std::min({c.remaining - c.filled, BODY_CHUNK, c.buffer.size() - c.filled});
    if (wanted == 0) return send_filled(c);
    c.reading = true;
    c.in_read_call = true;
    c.read_ok = false;
    const result started = vdm_vod_async_read_file(
        c.task_id, c.file_index, c.position + c.filled, wanted, std::span{c.buffer}.subspan(c.filled), 0,
        [id = c.id](result code, uint64_t got) { read_answered(id, code, got); }, c.id);
    c.in_read_call = false;
    if (started != SUCCESS && c.reading) {
      c.reading = false;
      return send_filled(c);
    }
    if (c.reading) return;  // playback answers once the data is there
    if (!c.read_ok) return send_filled(c);
  }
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
    c.buffer.resize(std::min<uint64_t>(BODY_WRITE, c.remaining));
    c.received = reply_head(request.range_start, *size);
  }
  send_bytes(c, bytes_of(c.received), false);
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
      auto added = std::make_unique<connection>();
      added->id = state().next_id++;
      added->socket = std::move(accepted);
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
    if (!value.empty() && std::ranges::all_of(value, is_digit)) {
      std::string_view digits = value;
      request.range_start = leading_number(digits);
    }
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
  std::erase_if(server.connections, [](const auto& entry) { return !entry.second->reading; });
}

}  // namespace dravex
