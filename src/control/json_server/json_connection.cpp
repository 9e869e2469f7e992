// One connection of the JSON server: receive the request, route it, answer it, close. Every limit is a
// bound on what a client can make a worker hold or wait for; a request that breaks one is closed silently.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "control/json_server/json_server.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/os/socket.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t HEADER_ROOM = 2048;
constexpr uint32_t HEADER_RECEIVES = 10;
constexpr std::chrono::milliseconds RECEIVE_TIMEOUT = 10s;
constexpr std::chrono::milliseconds BODY_TIME = 100s;
constexpr size_t BODY_LIMIT = 100352;
constexpr size_t REPLY_ROOM = 20480;
constexpr uint32_t SEND_FAILURES = 10;

constexpr std::string_view PROBE_ROUTE = "GET /zarnikcom/check";
constexpr std::string_view COMMAND_ROUTE = "POST /zarnikcom/web-request/";
constexpr std::string_view HEADER_END = "\r\n\r\n";
constexpr std::string_view LENGTH_FIELD = "Content-Length:";
constexpr std::string_view REQUEST_MARK = "in";
constexpr size_t REQUEST_OFFSET = 3;  // past "in="
constexpr std::string_view HOST_FIELD = "Host:";
constexpr std::string_view LOCAL_NAME = "localhost";
constexpr std::string_view IPV6_LOOPBACK = "::1";
constexpr std::string_view REFUSAL =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr size_t PORT_DIGITS = 5;
constexpr uint32_t PORT_MAX = 65535;
constexpr size_t OCTET_DIGITS = 3;
constexpr uint32_t OCTET_MAX = 255;
constexpr std::string_view LOOPBACK_NET = "127";

constexpr std::array<uint8_t, 43> PROBE_IMAGE = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

enum class request_kind { PROBE, COMMAND };

struct request_head {
  std::string received;  // the header and the body bytes that came with it
  size_t body_start = 0;
};

// Up to ten receives into 2048 bytes, each waiting at most ten seconds.
result work_thread_header_recv(int connection, request_head& head) {
  std::array<uint8_t, HEADER_ROOM> buffer{};
  size_t filled = 0;
  for (uint32_t call = 0; call < HEADER_RECEIVES && filled < buffer.size(); ++call) {
    size_t done = 0;
    const result received = ka_recv(connection, std::span{buffer}.subspan(filled), done);
    if (received == SUCCESS && done == 0) return JSON_HEADER_FAILED;  // the client left
    if (received != SUCCESS) continue;
    filled += done;
    const std::string_view text = text_of(std::span{buffer}.first(filled));
    if (const size_t end = text.find(HEADER_END); end != std::string_view::npos) {
      head.received = text;
      head.body_start = end + HEADER_END.size();
      return SUCCESS;
    }
  }
  return JSON_HEADER_FAILED;
}

// As the C library's atoi, except that a negative length is refused.
std::optional<size_t> declared_length(std::string_view received) {
  const size_t field = received.find(LENGTH_FIELD);
  if (field == std::string_view::npos) return std::nullopt;
  std::string_view value = received.substr(field + LENGTH_FIELD.size());
  value = value.substr(0, value.find("\r\n"));
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  value.remove_prefix(first);
  if (value.front() == '-') return std::nullopt;
  if (value.front() == '+') value.remove_prefix(1);
  size_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    length = length * 10 + static_cast<size_t>(c - '0');
    if (length > BODY_LIMIT) return length;
  }
  return length;
}

result work_thread_parser(const request_head& head, request_kind& kind, size_t& length) {
  if (head.received.starts_with(PROBE_ROUTE)) {
    kind = request_kind::PROBE;
    return SUCCESS;
  }
  if (!head.received.starts_with(COMMAND_ROUTE)) return JSON_BAD_REQUEST;
  const auto declared = declared_length(head.received);
  if (!declared) return JSON_BAD_REQUEST;
  kind = request_kind::COMMAND;
  length = *declared;
  return SUCCESS;
}

// Reads to the declared length, the client's close or a hundred seconds in all. Bytes beyond the declared
// length are dropped.
std::string work_thread_cont_recv(int connection, const request_head& head, size_t length) {
  std::string_view early = std::string_view{head.received}.substr(head.body_start);
  early = early.substr(0, early.find('\0'));
  std::string body{early.substr(0, length)};
  const uint32_t started = ka_monotonic_ms();
  std::vector<uint8_t> buffer(length);
  while (body.size() < length) {
    const std::chrono::milliseconds spent{ka_monotonic_ms() - started};
    if (spent >= BODY_TIME) break;
    ignore_result(ka_set_rcv_timeout(connection, std::min(RECEIVE_TIMEOUT, BODY_TIME - spent)));
    size_t done = 0;
    const result received = ka_recv(connection, std::span{buffer}.first(length - body.size()), done);
    if (received == SUCCESS && done == 0) break;
    if (received == WOULD_BLOCK) continue;
    if (received != SUCCESS) break;
    body.append(text_of(std::span{buffer}.first(done)));
  }
  return body;
}

bool is_port(std::string_view text) {
  const auto value = parse_decimal(text);
  return text.size() <= PORT_DIGITS && value && *value <= PORT_MAX;
}

// Four dotted decimals of the net 127, as a browser writes an address in a Host field.
bool is_loopback_address(std::string_view text) {
  const std::vector<std::string_view> octets = ka_divide_str(text, '.');
  if (octets.size() != 4 || text.ends_with('.') || octets.front() != LOOPBACK_NET) return false;
  return std::ranges::all_of(octets, [](std::string_view octet) {
    const auto value = parse_decimal(octet);
    return octet.size() <= OCTET_DIGITS && value && *value <= OCTET_MAX;
  });
}

// A Host value that a browser sends only for a page of this machine: a loopback address or localhost, with
// or without a port. Any name that a DNS server answers could lead a page of anyone's here.
bool names_this_machine(std::string_view host) {
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = host.substr(close + 1);
    return host.substr(1, close - 1) == IPV6_LOOPBACK &&
           (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1))));
  }
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!is_port(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  return equals_ignoring_case(host, LOCAL_NAME) || is_loopback_address(host);
}

// Every browser names the host that it thinks it talks to; a request without the field cannot come from
// one, and is served as it always was.
bool from_this_machine(const request_head& head) {
  const std::string_view header = std::string_view{head.received}.substr(0, head.body_start);
  const std::vector<std::string_view> lines = ka_divide_str(header, '\n');
  // The request line, which a route begins, is never taken for the field.
  return std::ranges::all_of(lines, [](std::string_view line) {
    if (!starts_with_ignoring_case(line, HOST_FIELD)) return true;
    return names_this_machine(trim_lws(line.substr(HOST_FIELD.size())));
  });
}

std::string response_header(request_kind kind, size_t length) {
  std::string header = "HTTP/1.1 200 OK\r\n";
  if (kind == request_kind::PROBE) header += "Server: nginx\r\n";
  header += "Content-Length: " + std::to_string(length) + "\r\n";
  header += kind == request_kind::PROBE ? "Content-Type: image/gif\r\nCache-Control: max-age=86400\r\n"
                                        : "Content-Type: application/json\r\n";
  // Clients were told so, although one request is served per connection.
  header += "Connection: keep-alive\r\n\r\n";
  return header;
}

void work_thread_send(int connection, std::string_view response) {
  uint32_t failures = 0;
  for (size_t sent = 0; sent < response.size();) {
    size_t done = 0;
    if (ka_send(connection, bytes_of(response.substr(sent)), done) != SUCCESS || done == 0) {
      if (++failures > SEND_FAILURES) return;
      continue;
    }
    sent += done;
  }
}

// The reply text, empty when the command wrote none.
std::string work_thread_handle(std::string_view body, const json_server_hooks& hooks) {
  const size_t mark = body.find(REQUEST_MARK);
  if (mark == std::string_view::npos || !hooks.json_call) return {};
  const std::string_view request =
      mark + REQUEST_OFFSET <= body.size() ? body.substr(mark + REQUEST_OFFSET) : "";
  std::vector<char> reply(REPLY_ROOM, '\0');
  auto length = static_cast<uint32_t>(reply.size());
  ignore_result(hooks.json_call(request, reply, length));
  return std::string{reply.data(), strnlen(reply.data(), reply.size())};
}

}  // namespace

void jsrv_work_thread(int connection, const json_server_hooks& hooks) {
  ignore_result(ka_set_rcv_timeout(connection, RECEIVE_TIMEOUT));
  ignore_result(ka_set_snd_timeout(connection, RECEIVE_TIMEOUT));
  request_head head;
  request_kind kind = request_kind::PROBE;
  size_t length = 0;
  if (work_thread_header_recv(connection, head) != SUCCESS) return;
  if (work_thread_parser(head, kind, length) != SUCCESS) return;
  if (kind == request_kind::COMMAND && length > BODY_LIMIT) return;
  // The body is read all the same, so that a refusal reaches the client before the connection closes.
  const std::string body =
      kind == request_kind::COMMAND ? work_thread_cont_recv(connection, head, length) : "";
  // A page that a rebinding name brought here learns nothing, not even that the engine runs.
  if (!from_this_machine(head)) {
    work_thread_send(connection, REFUSAL);
    return;
  }
  if (kind == request_kind::PROBE) {
    work_thread_send(connection,
                     response_header(kind, PROBE_IMAGE.size()) + std::string{text_of(PROBE_IMAGE)});
    return;
  }
  const std::string reply = work_thread_handle(body, hooks);
  if (reply.empty()) return;
  work_thread_send(connection, response_header(kind, reply.size()) + reply);
}

}  // namespace dravex
