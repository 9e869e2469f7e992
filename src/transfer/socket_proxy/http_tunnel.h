// Carries a socket's byte stream inside HTTP: each send is a POST, and what is received are the bodies of the
// responses, asked for with a GET when none is due. Private to the socket layer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

struct http_tunnel {
  bool is_response_due = false;
  std::string held;        // read but not used yet: a header's start, or what came behind a header
  uint64_t body_left = 0;  // 0 between two bodies

  // The caller's receive, of which there is one at a time.
  std::span<uint8_t> window;
  recv_mode mode = recv_mode::WHOLE;
  size_t delivered = 0;
  recv_callback callback;
};

struct tunnel_header {
  size_t length = 0;  // 0 while more bytes are needed
  uint64_t content_length = 0;
};

// BUFFER_OVERFLOW when it does not end within 128 bytes; INVALID_ARGUMENT without a usable Content-Length.
result socket_encap_http_client_parse_header(std::string_view received, tunnel_header& header);

void socket_encap_http_client_send(socket_state& socket, std::span<const uint8_t> data,
                                   socket_callback callback);
void socket_encap_http_client_recv(socket_state& socket, std::span<uint8_t> window, recv_mode mode,
                                   recv_callback callback);

}  // namespace dravex
