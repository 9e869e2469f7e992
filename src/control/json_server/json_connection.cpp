// One request of the JSON server: take its bytes as they arrive, route it, answer it. Every limit is a bound
// on what a client can make us hold; a request that breaks one is closed silently.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "control/json_server/json_request.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/os/socket.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr uint32_t HEADER_RECEIVES = 10;
constexpr std::chrono::milliseconds RECEIVE_TIMEOUT = 10s;
constexpr std::chrono::milliseconds SEND_TIMEOUT = 10s;
constexpr size_t RECEIVE_CHUNK = 4096;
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

result work_thread_parser(const json_request& head, request_kind& kind, size_t& length) {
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
bool from_this_machine(const json_request& head) {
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

// The head has ended: route it and take the body bytes that came with it, up to the first zero byte.
arrival take_head(json_request& request, size_t end) {
  request.body_start = end + HEADER_END.size();
  if (work_thread_parser(request, request.kind, request.length) != SUCCESS) return arrival::BROKEN;
  if (request.kind == request_kind::PROBE) return arrival::WHOLE;
  if (request.length > BODY_LIMIT) return arrival::BROKEN;
  std::string_view early = std::string_view{request.received}.substr(request.body_start);
  early = early.substr(0, early.find('\0'));
  request.body = early.substr(0, request.length);
  return request.body.size() == request.length ? arrival::WHOLE : arrival::PARTIAL;
}

}  // namespace

size_t request_room(const json_request& request) {
  if (request.body_start == 0) return HEADER_ROOM - request.received.size();
  return request.length - request.body.size();
}

arrival take_received(json_request& request, std::string_view bytes) {
  if (request.body_start != 0) {
    // Bytes beyond the declared length are never received, and close with the connection.
    request.body.append(bytes);
    return request.body.size() == request.length ? arrival::WHOLE : arrival::PARTIAL;
  }
  request.received.append(bytes);
  ++request.head_receives;
  if (const size_t end = request.received.find(HEADER_END); end != std::string::npos) {
    return take_head(request, end);
  }
  const bool spent = request.head_receives >= HEADER_RECEIVES || request.received.size() >= HEADER_ROOM;
  return spent ? arrival::BROKEN : arrival::PARTIAL;
}

arrival take_peer_close(const json_request& request) {
  return request.body_start != 0 && request.kind == request_kind::COMMAND ? arrival::WHOLE : arrival::BROKEN;
}

size_t held_bytes(const json_request& request) {
  return request.received.size() + request.body.size();
}

arrival receive_request_bytes(int connection, json_request& request) {
  std::array<uint8_t, RECEIVE_CHUNK> buffer{};
  size_t done = 0;
  const size_t room = std::min(request_room(request), buffer.size());
  const result received = ka_recv(connection, std::span{buffer}.first(room), done);
  if (received == WOULD_BLOCK) return arrival::PARTIAL;
  if (received != SUCCESS) return arrival::BROKEN;
  if (done == 0) return take_peer_close(request);
  return take_received(request, text_of(std::span{buffer}.first(done)));
}

void jsrv_serve_request(int connection, const json_request& request, const json_server_hooks& hooks) {
  ignore_result(ka_set_snd_timeout(connection, SEND_TIMEOUT));
  // A page that a rebinding name brought here learns nothing, not even that the engine runs.
  if (!from_this_machine(request)) {
    work_thread_send(connection, REFUSAL);
    return;
  }
  if (request.kind == request_kind::PROBE) {
    work_thread_send(connection,
                     response_header(request.kind, PROBE_IMAGE.size()) + std::string{text_of(PROBE_IMAGE)});
    return;
  }
  const std::string reply = work_thread_handle(request.body, hooks);
  if (reply.empty()) return;
  work_thread_send(connection, response_header(request.kind, reply.size()) + reply);
}

void jsrv_work_thread(int connection, const json_server_hooks& hooks) {
  ignore_result(ka_set_rcv_timeout(connection, RECEIVE_TIMEOUT));
  json_request request;
  arrival state = arrival::PARTIAL;
  while (state == arrival::PARTIAL) {
    const size_t before = held_bytes(request);
    state = receive_request_bytes(connection, request);
    if (state == arrival::PARTIAL && held_bytes(request) == before) return;  // it waited out its time-out
  }
  if (state == arrival::WHOLE) jsrv_serve_request(connection, request, hooks);
}

}  // namespace dravex
