// The inside of a socket, and the ordinary path from it to the reactor. Private to the socket layer.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/asyn_frame/messages.h"
#include "transfer/socket_proxy/http_tunnel.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

struct socket_operation {
  msg_id message = NO_MESSAGE;  // none while it waits in the speed limiter
  operation parameter;
  std::chrono::milliseconds timeout = NO_TIMEOUT;
  std::function<void(operation&, result)> finish;  // owns the memory that the parameter points at
};

struct socket_state {
  socket_handle handle;
  bool is_browser = false;
  bool is_proxied = false;
  bool is_closed = false;  // only waits for its operations to come back
  std::optional<http_tunnel> tunnel;
  std::list<socket_operation> operations;
};

// Makes the record of an operation; the callback is called with (Param&, result).
template <typename Param, typename Callback>
socket_operation make_operation(Param parameter, std::chrono::milliseconds timeout, Callback callback) {
  return {.parameter = std::move(parameter),
          .timeout = timeout,
          .finish = [callback = std::move(callback)](operation& finished, result code) {
            callback(std::get<Param>(finished), code);
          }};
}

// Reads and writes pass through the speed limiter, unless the socket is a browser's.
void start_operation(socket_state& socket, socket_operation request);

// Runs the action in the loop's next pass, unless the socket has been closed by then.
void defer_on_socket(socket_state& socket, std::function<void()> action);

// These two never enter the tunnel.
void socket_proxy_send_function(socket_state& socket, std::vector<uint8_t> data, socket_callback callback);
void socket_proxy_send_shared_function(socket_state& socket, std::shared_ptr<const std::vector<uint8_t>> data,
                                       size_t length, socket_callback callback);
void socket_proxy_recv_function(socket_state& socket, std::span<uint8_t> window, recv_mode mode,
                                recv_callback callback);

}  // namespace dravex
