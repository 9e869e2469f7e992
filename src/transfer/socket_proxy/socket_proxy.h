// The one socket interface of the engine: name look-ups, the host's proxy and the speed limiter sit behind
// it. Core thread only.
//
// An operation needs an open socket. Its callback runs once, never from inside the call, with SUCCESS, an
// error or TIMED_OUT; the peer's close arrives as SOCKET_CLOSED. Once the socket is closed no callback runs
// any more, so a callback may capture the socket's owner, and may destroy it. On a thread that runs no loop
// nothing can wait for later: the callback then runs at once, with FAILURE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/socket.h"
#include "platform/result.h"

namespace dravex {

struct socket_state;

class proxy_socket {
 public:
  proxy_socket() = default;
  explicit proxy_socket(socket_handle opened);

  // Cancels every operation. The descriptor, and the memory that the reactor may still touch, are released
  // when the last of them has come back. Destruction and assignment close too.
  void close() { state_.reset(); }

  [[nodiscard]] bool is_open() const { return state_ != nullptr; }
  [[nodiscard]] socket_state& state() const { return *state_; }

 private:
  struct closer {
    void operator()(socket_state* socket) const;
  };
  std::unique_ptr<socket_state, closer> state_;
};

enum class recv_mode : uint8_t {
  WHOLE,    // the whole length, within ten minutes
  PARTIAL,  // whatever arrives first, within one minute
};

using socket_callback = std::function<void(result)>;
using accept_callback = std::function<void(result, proxy_socket accepted)>;

// The bytes are valid during the call. After an error they are what had arrived before it.
using recv_callback = std::function<void(result, std::span<const uint8_t> received)>;
using recvfrom_callback = std::function<void(result, std::span<const uint8_t> datagram, ka_sockaddr source)>;

result init_socket_proxy_module();

// Belongs in the loop's stop hook: it frees what closed sockets had left with the reactor.
void uninit_socket_proxy_module();

// Each closes what the socket held before. A browser socket bypasses the speed limiter; an HTTP client
// socket carries its stream through the tunnel.
result socket_proxy_create(proxy_socket& socket, socket_type type);
result socket_proxy_create_browser(proxy_socket& socket, socket_type type);
result socket_proxy_create_http_client(proxy_socket& socket, socket_type type);

// Moves on to the following ports while the bind fails, and leaves the bound port in the address.
result socket_proxy_bind(proxy_socket& socket, ka_sockaddr& address);
result socket_proxy_listen(proxy_socket& socket, int backlog);
void socket_proxy_accept(proxy_socket& socket, accept_callback callback);

void socket_proxy_connect(proxy_socket& socket, ka_sockaddr peer, socket_callback callback);

// A name leads to the host's proxy while one is set; a dotted address never does. A host of fewer than three
// characters is refused, without a callback. The port is in host byte order.
result socket_proxy_connect_by_domain(proxy_socket& socket, std::string_view host, uint16_t port,
                                      socket_callback callback);

// Whether the connection was made to the host's proxy. No other may be shown the proxy's token.
[[nodiscard]] bool socket_proxy_is_proxied(const proxy_socket& socket);

result socket_proxy_get_peer(const proxy_socket& socket, ka_sockaddr& peer);

// The data is copied. Sends leave in the order of the calls.
void socket_proxy_send(proxy_socket& socket, std::span<const uint8_t> data, socket_callback callback);
// The first `length` bytes without the copy, for a sender that reuses one buffer: the send holds it until it
// ends, and the bytes must not change before its callback.
void socket_proxy_send_shared(proxy_socket& socket, std::shared_ptr<const std::vector<uint8_t>> data,
                              size_t length, socket_callback callback);
void socket_proxy_sendto(proxy_socket& socket, std::span<const uint8_t> datagram, ka_sockaddr peer,
                         socket_callback callback);
// The callback learns where the name led, so that the caller can tell that server's answers from others.
using sendto_callback = std::function<void(result, ka_sockaddr peer)>;
void socket_proxy_sendto_by_domain(proxy_socket& socket, std::span<const uint8_t> datagram,
                                   std::string_view host, uint16_t port, sendto_callback callback);

// A whole receive, a partial one and a datagram, each into memory of the layer's own.
void socket_proxy_recv(proxy_socket& socket, size_t length, recv_callback callback);
void socket_proxy_uncomplete_recv(proxy_socket& socket, size_t capacity, recv_callback callback);
void socket_proxy_recvfrom(proxy_socket& socket, size_t capacity, recvfrom_callback callback);

// What the receives stand on. The callback must own the window's memory: it is kept, called or not, for as
// long as the reactor may write there.
void socket_proxy_recv_window(proxy_socket& socket, std::span<uint8_t> window, recv_mode mode,
                              recv_callback callback);

// Receives straight into `length` bytes at `offset` of a buffer, which is anything movable with data(). The
// handler gets it back, as (result, Buffer, size_t received); a closed socket destroys it when that is safe.
template <typename Buffer, typename Handler>
void socket_proxy_recv_into(proxy_socket& socket, Buffer buffer, size_t offset, size_t length, recv_mode mode,
                            Handler handler) {
  auto lent = std::make_shared<Buffer>(std::move(buffer));  // a std::function must be copyable
  const std::span<uint8_t> window{lent->data() + offset, length};
  socket_proxy_recv_window(
      socket, window, mode,
      [lent, handler = std::move(handler)](result code, std::span<const uint8_t> received) {
        handler(code, std::move(*lent), received.size());
      });
}

}  // namespace dravex
