// The engine's socket calls, behind which sit look-ups, the proxy and the speed limiter.
#include "transfer/socket_proxy/socket_proxy.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/identity.h"
#include "platform/text/url.h"
#include "transfer/socket_proxy/dns_common_cache.h"
#include "transfer/socket_proxy/host_settings.h"
#include "transfer/socket_proxy/socket_state.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr int BIND_TRIES = 300;
constexpr auto CONNECT_TIMEOUT = 8s;
constexpr auto PROXY_CONNECT_TIMEOUT = 16s;
constexpr auto LOOK_UP_TIMEOUT = 5min;

// The service's own hosts belong here; like all its addresses, they are blank in this configuration.
constexpr size_t WELL_KNOWN_HOSTS = 13;
dns_common_cache g_dns_common_cache(WELL_KNOWN_HOSTS, {.host = " "});

using look_up_callback = std::function<void(result, ka_sockaddr)>;

std::optional<ka_sockaddr> known_address(std::string_view host, uint16_t port) {
  auto address = ka_inet_aton(host);
  if (!address) address = dns_common_cache_query(g_dns_common_cache, host);
  if (!address) return std::nullopt;
  return ka_sockaddr{.port = ka_htons(port), .address = *address};
}

void look_up(socket_state& socket, std::string_view host, uint16_t port, look_up_callback callback) {
  auto finish = [port, callback = std::move(callback)](dns_param& answer, result code) {
    if (code != SUCCESS) return callback(code, {});
    if (answer.addresses.empty()) return callback(FAILURE, {});
    dns_common_cache_append(g_dns_common_cache, answer.host, answer.addresses.front());
    callback(SUCCESS, {.port = ka_htons(port), .address = answer.addresses.front()});
  };
  start_operation(socket, make_operation(dns_param{std::string{host}}, LOOK_UP_TIMEOUT, std::move(finish)));
}

template <typename Param>
void start_connect(socket_state& socket, Param parameter, std::chrono::milliseconds timeout,
                   socket_callback callback) {
  auto finish = [&socket, callback = std::move(callback)](Param&, result code) {
    // The interface that has just reached a server is the best guess at the engine's own address.
    ka_sockaddr local;
    if (code == SUCCESS && ka_getsockname(socket.handle.get(), local) == SUCCESS)
      ka_set_local_ip(local.address);
    callback(code);
  };
  start_operation(socket, make_operation(std::move(parameter), timeout, std::move(finish)));
}

void socket_proxy_connect_by_proxy(socket_state& socket, const proxy_settings& proxy,
                                   socket_callback callback) {
  socket.is_proxied = true;
  start_connect(socket, proxy_connect_param{proxy.host, proxy.port}, PROXY_CONNECT_TIMEOUT,
                std::move(callback));
}

void start_sendto(socket_state& socket, std::span<const uint8_t> datagram, ka_sockaddr peer,
                  socket_callback callback) {
  const auto kept = std::make_shared<const std::vector<uint8_t>>(datagram.begin(), datagram.end());
  auto finish = [kept, callback = std::move(callback)](sendto_param&, result code) { callback(code); };
  start_operation(socket, make_operation(sendto_param{*kept, peer}, NO_TIMEOUT, std::move(finish)));
}

// Not zeroed first: the callback sees only the bytes that the reactor wrote.
void recv_into_own_memory(proxy_socket& socket, size_t length, recv_mode mode, recv_callback callback) {
  const std::shared_ptr<uint8_t[]> memory = std::make_shared_for_overwrite<uint8_t[]>(length);
  socket_proxy_recv_window(
      socket, {memory.get(), length}, mode,
      [memory, callback = std::move(callback)](result code, auto received) { callback(code, received); });
}

}  // namespace

result socket_proxy_create(proxy_socket& socket, socket_type type) {
  socket.close();
  socket_handle opened;
  DRAVEX_TRY(ka_create_socket(type, opened));
  socket = proxy_socket{std::move(opened)};
  return SUCCESS;
}

result socket_proxy_create_browser(proxy_socket& socket, socket_type type) {
  DRAVEX_TRY(socket_proxy_create(socket, type));
  socket.state().is_browser = true;
  return SUCCESS;
}

result socket_proxy_create_http_client(proxy_socket& socket, socket_type type) {
  DRAVEX_TRY(socket_proxy_create(socket, type));
  socket.state().tunnel.emplace();
  return SUCCESS;
}

result socket_proxy_bind(proxy_socket& socket, ka_sockaddr& address) {
  for (int tries = 1;; ++tries) {
    const result code = ka_socket_bind(socket.state().handle.get(), address);
    if (code == SUCCESS) return ka_getsockname(socket.state().handle.get(), address);
    if (tries == BIND_TRIES) return code;
    address.port = ka_htons(static_cast<uint16_t>(ka_ntohs(address.port) + 1));
  }
}

result socket_proxy_listen(proxy_socket& socket, int backlog) {
  return ka_socket_listen(socket.state().handle.get(), backlog);
}

void socket_proxy_accept(proxy_socket& socket, accept_callback callback) {
  auto finish = [callback = std::move(callback)](accept_param& accept, result code) {
    if (accept.accepted == NO_DESCRIPTOR) return callback(code, {});
    callback(code, proxy_socket{socket_handle{accept.accepted}});
  };
  start_operation(socket.state(), make_operation(accept_param{}, NO_TIMEOUT, std::move(finish)));
}

void socket_proxy_connect(proxy_socket& socket, ka_sockaddr peer, socket_callback callback) {
  start_connect(socket.state(), connect_param{peer}, CONNECT_TIMEOUT, std::move(callback));
}

result socket_proxy_connect_by_domain(proxy_socket& socket, std::string_view host, uint16_t port,
                                      socket_callback callback) {
  if (host.size() < MIN_HOST_LENGTH) return SOCKET_PROXY_INVALID_ARGUMENT;
  if (const auto peer = known_address(host, port)) {
    socket_proxy_connect(socket, *peer, std::move(callback));
    return SUCCESS;
  }

  socket_state& state = socket.state();
  look_up(state, host, port, [&state, callback = std::move(callback)](result code, ka_sockaddr peer) {
    if (code != SUCCESS) return callback(code);
    const proxy_settings proxy = get_proxy_info();
    if (proxy.in_use()) return socket_proxy_connect_by_proxy(state, proxy, callback);
    start_connect(state, connect_param{peer}, CONNECT_TIMEOUT, callback);
  });
  return SUCCESS;
}

bool socket_proxy_is_proxied(const proxy_socket& socket) {
  return socket.is_open() && socket.state().is_proxied;
}

result socket_proxy_get_peer(const proxy_socket& socket, ka_sockaddr& peer) {
  return ka_getpeername(socket.state().handle.get(), peer);
}

void socket_proxy_send(proxy_socket& socket, std::span<const uint8_t> data, socket_callback callback) {
  socket_state& state = socket.state();
  if (state.tunnel && !data.empty()) return socket_encap_http_client_send(state, data, std::move(callback));
  socket_proxy_send_function(state, {data.begin(), data.end()}, std::move(callback));
}

void socket_proxy_send_shared(proxy_socket& socket, std::shared_ptr<const std::vector<uint8_t>> data,
                              size_t length, socket_callback callback) {
  socket_state& state = socket.state();
  const std::span<const uint8_t> bytes = std::span{*data}.first(std::min(length, data->size()));
  if (state.tunnel && !bytes.empty()) return socket_encap_http_client_send(state, bytes, std::move(callback));
  socket_proxy_send_shared_function(state, std::move(data), length, std::move(callback));
}

void socket_proxy_sendto(proxy_socket& socket, std::span<const uint8_t> datagram, ka_sockaddr peer,
                         socket_callback callback) {
  start_sendto(socket.state(), datagram, peer, std::move(callback));
}

void socket_proxy_sendto_by_domain(proxy_socket& socket, std::span<const uint8_t> datagram,
                                   std::string_view host, uint16_t port, sendto_callback callback) {
  socket_state& state = socket.state();
  if (const auto peer = known_address(host, port)) {
    return start_sendto(state, datagram, *peer, [peer = *peer, callback = std::move(callback)](result code) {
      callback(code, peer);
    });
  }
  look_up(state, host, port,
          [&state, kept = std::vector(datagram.begin(), datagram.end()), callback = std::move(callback)](
              result code, ka_sockaddr peer) {
            if (code != SUCCESS) return callback(code, {});
            start_sendto(state, kept, peer, [peer, callback](result sent) { callback(sent, peer); });
          });
}

void socket_proxy_recv(proxy_socket& socket, size_t length, recv_callback callback) {
  recv_into_own_memory(socket, length, recv_mode::WHOLE, std::move(callback));
}

void socket_proxy_uncomplete_recv(proxy_socket& socket, size_t capacity, recv_callback callback) {
  recv_into_own_memory(socket, capacity, recv_mode::PARTIAL, std::move(callback));
}

void socket_proxy_recvfrom(proxy_socket& socket, size_t capacity, recvfrom_callback callback) {
  const auto memory = std::make_shared<std::vector<uint8_t>>(capacity);
  auto finish = [memory, callback = std::move(callback)](recvfrom_param& received, result code) {
    callback(code, received.buffer.first(received.done), received.peer);
  };
  start_operation(socket.state(), make_operation(recvfrom_param{*memory}, NO_TIMEOUT, std::move(finish)));
}

void socket_proxy_recv_window(proxy_socket& socket, std::span<uint8_t> window, recv_mode mode,
                              recv_callback callback) {
  socket_state& state = socket.state();
  if (state.tunnel && !window.empty())
    return socket_encap_http_client_recv(state, window, mode, std::move(callback));
  socket_proxy_recv_function(state, window, mode, std::move(callback));
}

}  // namespace dravex
