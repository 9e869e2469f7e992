// A socket's byte stream carried inside HTTP requests and replies.
#include "transfer/socket_proxy/http_tunnel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/codecs/byte_buffer.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"
#include "transfer/socket_proxy/socket_state.h"

namespace dravex {
namespace {

constexpr size_t MAX_HEADER_LENGTH = 128;
constexpr std::string_view HEADER_END = "\r\n\r\n";
constexpr std::string_view CONTENT_LENGTH = "Content-Length:";

std::vector<uint8_t> build_request(ka_sockaddr peer, std::span<const uint8_t> body) {
  byte_writer request;
  request.text(body.empty() ? "GET" : "POST").text(" /p2p/index.html HTTP/1.1\r\n");
  request.text("Host: " + ka_inet_ntoa(peer.address) + ':' + std::to_string(ka_ntohs(peer.port)) + "\r\n");
  if (!body.empty()) request.text("Content-Length: " + std::to_string(body.size()) + "\r\n");
  request.text("Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n");
  return request.bytes(body).take();
}

void finish_receive(http_tunnel& tunnel, result code) {
  std::exchange(tunnel.callback, nullptr)(code, tunnel.window.first(tunnel.delivered));
}

void count_body_bytes(http_tunnel& tunnel, size_t count) {
  tunnel.delivered += count;
  tunnel.body_left -= count;
  if (tunnel.body_left == 0) tunnel.is_response_due = false;
}

// Where the next bytes of the current body go.
std::span<uint8_t> body_window(const http_tunnel& tunnel) {
  const auto room = tunnel.window.subspan(tunnel.delivered);
  return room.first(std::min<uint64_t>(room.size(), tunnel.body_left));
}

result deliver_held_bytes(http_tunnel& tunnel) {
  while (!tunnel.held.empty() && tunnel.delivered < tunnel.window.size()) {
    if (tunnel.body_left == 0) {
      tunnel_header header;
      DRAVEX_TRY(socket_encap_http_client_parse_header(tunnel.held, header));
      if (header.length == 0) break;
      tunnel.held.erase(0, header.length);
      tunnel.body_left = header.content_length;
    }
    const auto target = body_window(tunnel);
    const size_t count = std::min(target.size(), tunnel.held.size());
    std::ranges::copy(bytes_of(tunnel.held).first(count), target.begin());
    tunnel.held.erase(0, count);
    count_body_bytes(tunnel, count);
  }
  return SUCCESS;
}

void continue_receive(socket_state& socket, result last_step);

void read_header(socket_state& socket) {
  const auto memory = std::make_shared<std::vector<uint8_t>>(MAX_HEADER_LENGTH - socket.tunnel->held.size());
  socket_proxy_recv_function(socket, *memory, recv_mode::PARTIAL,
                             [&socket, memory](result code, auto received) {
                               socket.tunnel->held += text_of(received);
                               continue_receive(socket, code);
                             });
}

void read_body(socket_state& socket) {
  http_tunnel& tunnel = *socket.tunnel;
  socket_proxy_recv_function(socket, body_window(tunnel), tunnel.mode, [&socket](result code, auto received) {
    count_body_bytes(*socket.tunnel, received.size());
    continue_receive(socket, code);
  });
}

void continue_receive(socket_state& socket, result last_step) {
  http_tunnel& tunnel = *socket.tunnel;
  const result code = last_step == SUCCESS ? deliver_held_bytes(tunnel) : last_step;
  const size_t enough = tunnel.mode == recv_mode::PARTIAL ? 1 : tunnel.window.size();
  if (code != SUCCESS || tunnel.delivered >= enough) return finish_receive(tunnel, code);

  if (tunnel.body_left > 0) return read_body(socket);
  if (tunnel.is_response_due || !tunnel.held.empty()) return read_header(socket);
  socket_encap_http_client_send(socket, {}, [&socket](result sent) { continue_receive(socket, sent); });
}

}  // namespace

result socket_encap_http_client_parse_header(std::string_view received, tunnel_header& header) {
  header = {};
  const size_t end = received.substr(0, MAX_HEADER_LENGTH).find(HEADER_END);
  if (end == std::string_view::npos) return received.size() < MAX_HEADER_LENGTH ? SUCCESS : BUFFER_OVERFLOW;

  const size_t name = received.substr(0, end).find(CONTENT_LENGTH);
  if (name == std::string_view::npos) return INVALID_ARGUMENT;
  const std::string_view rest = received.substr(name + CONTENT_LENGTH.size());
  const auto content_length = parse_decimal(trim_lws(rest.substr(0, rest.find("\r\n"))));
  if (!content_length) return INVALID_ARGUMENT;
  header = {end + HEADER_END.size(), *content_length};
  return SUCCESS;
}

void socket_encap_http_client_send(socket_state& socket, std::span<const uint8_t> data,
                                   socket_callback callback) {
  ka_sockaddr peer;
  if (const result code = ka_getpeername(socket.handle.get(), peer); code != SUCCESS) {
    return defer_on_socket(socket, [code, callback = std::move(callback)] { callback(code); });
  }
  // Head and body are one send, so that requests cannot interleave.
  socket.tunnel->is_response_due = true;
  socket_proxy_send_function(socket, build_request(peer, data), std::move(callback));
}

void socket_encap_http_client_recv(socket_state& socket, std::span<uint8_t> window, recv_mode mode,
                                   recv_callback callback) {
  http_tunnel& tunnel = *socket.tunnel;
  tunnel.window = window;
  tunnel.mode = mode;
  tunnel.delivered = 0;
  tunnel.callback = std::move(callback);
  defer_on_socket(socket, [&socket] { continue_receive(socket, SUCCESS); });
}

}  // namespace dravex
