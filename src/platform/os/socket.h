// The system's IPv4 socket calls, with result codes. Any thread.
//
// Failures are errno values; WOULD_BLOCK stands for a call that would block, a connect in progress and an
// expired receive time-out. Interrupted calls are repeated, and no send raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/os/address.h"
#include "platform/os/descriptor.h"

namespace dravex {

enum class socket_type { STREAM = 1, DATAGRAM = 2 };

// FAILURE when the close fails; the descriptor is gone either way.
result ka_close_socket(int socket);

using socket_handle = unique_descriptor<ka_close_socket>;

// Non-blocking sockets, which the host is told of and may refuse.
result ka_create_socket(socket_type type, socket_handle& socket);
result ka_accept(int listener, socket_handle& accepted, ka_sockaddr& peer);

// Blocking sockets, for the JSON server. The accept answers plain errno values.
result json_ka_create_socket(socket_type type, socket_handle& socket);
result json_ka_accept(int listener, socket_handle& accepted, ka_sockaddr& peer);

// A stream socket may rebind an address that was in use a moment ago.
result ka_socket_bind(int socket, const ka_sockaddr& address);
result ka_socket_listen(int socket, int backlog);

result ka_connect(int socket, const ka_sockaddr& peer);
// The port is in host byte order.
result ka_asyn_proxy_connect(int socket, std::string_view dotted_address, uint16_t port);

// One system call each. A stream that receives 0 bytes with SUCCESS was closed by its peer.
result ka_recv(int socket, std::span<uint8_t> buffer, size_t& done);
result ka_recvfrom(int socket, std::span<uint8_t> buffer, ka_sockaddr& sender, size_t& done);
result ka_send(int socket, std::span<const uint8_t> data, size_t& done);
result ka_sendto(int socket, std::span<const uint8_t> data, const ka_sockaddr& peer, size_t& done);

result ka_getpeername(int socket, ka_sockaddr& address);
result ka_getsockname(int socket, ka_sockaddr& address);

result ka_set_snd_timeout(int socket, std::chrono::milliseconds limit);
result ka_set_rcv_timeout(int socket, std::chrono::milliseconds limit);
result ka_set_socket_ttl(int socket, int ttl);

// Takes the socket's pending error.
result get_socket_error(int socket);

}  // namespace dravex
