// The system's IPv4 socket calls, with result codes.
#include "platform/os/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/os/system_call.h"

namespace dravex {
namespace {

static_assert(static_cast<int>(socket_type::STREAM) == SOCK_STREAM);
static_assert(static_cast<int>(socket_type::DATAGRAM) == SOCK_DGRAM);
static_assert(IPV4_FAMILY == AF_INET);

// A ka_sockaddr as the system takes and gives it.
struct system_address {
  sockaddr_in fields{};
  socklen_t size = sizeof fields;

  system_address() = default;
  explicit system_address(const ka_sockaddr& address)
      : fields{.sin_family = static_cast<uint8_t>(address.family),
               .sin_port = address.port,
               .sin_addr = {address.address}} {}

  sockaddr* get() { return reinterpret_cast<sockaddr*>(&fields); }
  [[nodiscard]] ka_sockaddr value() const {
    return {fields.sin_family, fields.sin_port, fields.sin_addr.s_addr};
  }
};

result or_would_block(result code) {
  return code == from_errno(EAGAIN) ? WOULD_BLOCK : code;
}

template <typename Value>
result set_option(int socket, int level, int option, const Value& value) {
  return errno_if_failed(setsockopt(socket, level, option, &value, sizeof value));
}

result get_option(int socket, int option, int& value) {
  socklen_t size = sizeof value;
  return errno_if_failed(getsockopt(socket, SOL_SOCKET, option, &value, &size));
}

result set_timeout(int socket, int option, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(limit);
  const timeval value{
      .tv_sec = seconds.count(),
      .tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds).count()};
  return set_option(socket, SOL_SOCKET, option, value);
}

result get_address(int socket, int (*call)(int, sockaddr*, socklen_t*), ka_sockaddr& address) {
  system_address found;
  DRAVEX_TRY(errno_if_failed(call(socket, found.get(), &found.size)));
  address = found.value();
  return SUCCESS;
}

result open_socket(socket_type type, int flags, socket_handle& socket) {
  socket.reset();
  int opened = NO_DESCRIPTOR;
  if (const auto host = ci_ptr(SLOT_CREATE_SOCKET)) {
    DRAVEX_TRY(result{host(AF_INET, static_cast<int>(type), 0, &opened)});
  } else {
    const auto open_one = [&] { return ::socket(AF_INET, static_cast<int>(type) | flags | SOCK_CLOEXEC, 0); };
    // Hosts take descriptor 0 for "no socket", so it is held only until a second socket has another.
    system_handle zero;
    opened = open_one();
    if (opened == 0) {
      zero.reset(opened);
      opened = open_one();
    }
    DRAVEX_TRY(errno_if_failed(opened));
  }
  socket.reset(opened);
  return SUCCESS;
}

result accept_socket(int listener, int flags, socket_handle& accepted, ka_sockaddr& peer) {
  accepted.reset();
  system_address address;
  const int opened = retry_interrupted(
      [&] { return accept4(listener, address.get(), &address.size, flags | SOCK_CLOEXEC); });
  DRAVEX_TRY(errno_if_failed(opened));
  accepted.reset(opened);
  peer = address.value();
  return SUCCESS;
}

// Closes a socket that the host refuses.
result tell_host(socket_handle& socket, socket_type type) {
  const auto host = ci_ptr(SLOT_SOCKET_CREATED);
  const result code = host ? result{host(socket.get(), static_cast<int>(type))} : SUCCESS;
  if (code != SUCCESS) socket.reset();
  return code;
}

}  // namespace

result ka_close_socket(int socket) {
  const auto host = ci_ptr(SLOT_CLOSE_SOCKET);
  return host ? result{host(socket)} : system_close(socket);
}

result ka_create_socket(socket_type type, socket_handle& socket) {
  DRAVEX_TRY(open_socket(type, SOCK_NONBLOCK, socket));
  return is_available_ci(SLOT_CREATE_SOCKET) ? SUCCESS : tell_host(socket, type);
}

result ka_accept(int listener, socket_handle& accepted, ka_sockaddr& peer) {
  DRAVEX_TRY(or_would_block(accept_socket(listener, SOCK_NONBLOCK, accepted, peer)));
  return tell_host(accepted, socket_type::STREAM);
}

result json_ka_create_socket(socket_type type, socket_handle& socket) {
  return open_socket(type, 0, socket);
}

result json_ka_accept(int listener, socket_handle& accepted, ka_sockaddr& peer) {
  return accept_socket(listener, 0, accepted, peer);
}

result ka_socket_bind(int socket, const ka_sockaddr& address) {
  if (int type = 0; get_option(socket, SO_TYPE, type) == SUCCESS && type == SOCK_STREAM) {
    ignore_result(set_option(socket, SOL_SOCKET, SO_REUSEADDR, 1));
  }
  system_address local{address};
  return errno_if_failed(bind(socket, local.get(), local.size));
}

result ka_socket_listen(int socket, int backlog) {
  return errno_if_failed(listen(socket, backlog));
}

result ka_connect(int socket, const ka_sockaddr& peer) {
  system_address remote{peer};
  const result code =
      errno_if_failed(retry_interrupted([&] { return connect(socket, remote.get(), remote.size); }));
  return code == from_errno(EINPROGRESS) ? WOULD_BLOCK : code;
}

result ka_asyn_proxy_connect(int socket, std::string_view dotted_address, uint16_t port) {
  return ka_connect(socket, {.port = ka_htons(port), .address = ka_inet_addr(dotted_address)});
}

result ka_recv(int socket, std::span<uint8_t> buffer, size_t& done) {
  return or_would_block(system_transfer(done, [&] { return recv(socket, buffer.data(), buffer.size(), 0); }));
}

result ka_recvfrom(int socket, std::span<uint8_t> buffer, ka_sockaddr& sender, size_t& done) {
  system_address remote;
  DRAVEX_TRY(or_would_block(system_transfer(
      done, [&] { return recvfrom(socket, buffer.data(), buffer.size(), 0, remote.get(), &remote.size); })));
  sender = remote.value();
  return SUCCESS;
}

result ka_send(int socket, std::span<const uint8_t> data, size_t& done) {
  return or_would_block(
      system_transfer(done, [&] { return send(socket, data.data(), data.size(), MSG_NOSIGNAL); }));
}

result ka_sendto(int socket, std::span<const uint8_t> data, const ka_sockaddr& peer, size_t& done) {
  system_address remote{peer};
  return or_would_block(system_transfer(done, [&] {
    return sendto(socket, data.data(), data.size(), MSG_NOSIGNAL, remote.get(), remote.size);
  }));
}

result ka_getpeername(int socket, ka_sockaddr& address) {
  return get_address(socket, getpeername, address);
}

result ka_getsockname(int socket, ka_sockaddr& address) {
  return get_address(socket, getsockname, address);
}

result ka_set_snd_timeout(int socket, std::chrono::milliseconds limit) {
  return set_timeout(socket, SO_SNDTIMEO, limit);
}

result ka_set_rcv_timeout(int socket, std::chrono::milliseconds limit) {
  return set_timeout(socket, SO_RCVTIMEO, limit);
}

result ka_set_socket_ttl(int socket, int ttl) {
  return set_option(socket, IPPROTO_IP, IP_TTL, ttl);
}

result get_socket_error(int socket) {
  int error = 0;
  DRAVEX_TRY(get_option(socket, SO_ERROR, error));
  return from_errno(error);
}

}  // namespace dravex
