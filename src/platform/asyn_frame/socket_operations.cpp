// The socket operations as the socket reactor runs them, and the byte counters.
#include "platform/asyn_frame/socket_operations.h"

#include <atomic>

#include "platform/asyn_frame/network_flow.h"
#include "platform/os/socket.h"

namespace dravex {
namespace {

// Runs one step of a socket operation, with the overload of run chosen by the type in the variant.
// Progress stays in the parameter's done, so an operation that would block goes on later where it
// stopped. The byte counters are shared by all sockets and wrap around at 32 bits.
struct byte_counters {
  std::atomic<uint32_t> tcp_received, tcp_sent, udp_received, udp_sent;
} g_flow;

void count(std::atomic<uint32_t>& counter, size_t bytes) {
  // Relaxed is enough, since no other data is published through the counters.
  counter.fetch_add(static_cast<uint32_t>(bytes), std::memory_order_relaxed);
}

// The first attempt starts the connect; once poll reports the socket, its pending error tells how
// that ended.
result run(int socket, connect_param& connect, attempt which) {
  return which == attempt::first ? ka_connect(socket, connect.peer) : get_socket_error(socket);
}

result run(int socket, proxy_connect_param& connect, attempt which) {
  return which == attempt::first ? ka_asyn_proxy_connect(socket, connect.dotted_address, connect.port)
                                 : get_socket_error(socket);
}

result run(int listener, accept_param& accept, attempt /*which*/) {
  socket_handle accepted;
  const result code = ka_accept(listener, accepted, accept.peer);
  // Ownership passes to the parameter, so the handle's destructor does not close the new socket.
  accept.accepted = accepted.release();
  return code;
}

result run(int socket, recv_param& receive, attempt /*which*/) {
  // With a buffer of 100 bytes and 40 at hand, done becomes 40 and the next ka_recv fills from
  // there. With one_shot the operation ends at 40.
  while (receive.done < receive.buffer.size() && !(receive.one_shot && receive.done > 0)) {
    size_t received = 0;
    DRAVEX_TRY(ka_recv(socket, receive.buffer.subspan(receive.done), received));
    // The peer has closed its side; done still tells how many bytes came before.
    if (received == 0) return SOCKET_CLOSED;
    receive.done += received;
    count(g_flow.tcp_received, received);
  }
  return SUCCESS;
}

result run(int socket, send_param& send, attempt /*which*/) {
  while (send.done < send.data.size()) {
    size_t sent = 0;
    DRAVEX_TRY(ka_send(socket, send.data.subspan(send.done), sent));
    send.done += sent;
    count(g_flow.tcp_sent, sent);
  }
  return SUCCESS;
}

result run(int socket, recvfrom_param& receive, attempt /*which*/) {
  // A datagram is moved in one call, so a count above zero means the work is done.
  if (receive.done > 0) return SUCCESS;
  DRAVEX_TRY(ka_recvfrom(socket, receive.buffer, receive.peer, receive.done));
  count(g_flow.udp_received, receive.done);
  return SUCCESS;
}

result run(int socket, sendto_param& send, attempt /*which*/) {
  if (send.done > 0) return SUCCESS;
  DRAVEX_TRY(ka_sendto(socket, send.data, send.peer, send.done));
  count(g_flow.udp_sent, send.done);
  return SUCCESS;
}

// Overload resolution prefers the plain functions above, so this takes only the types without one.
// A new socket operation lacking its own run would compile and fail here.
template <typename Other>
result run(int /*socket*/, Other& /*parameter*/, attempt /*which*/) {
  return INVALID_OPERATION_TYPE;
}

}  // namespace

// Connects belong to the write side, because poll reports a finished connect as writable.
bool is_read_side(const operation& parameter) {
  return is_one_of<accept_param, recv_param, recvfrom_param>(parameter);
}

result run_socket_operation(msg_info& info, attempt which) {
  return std::visit([&](auto& parameter) { return run(info.device_id, parameter, which); }, info.parameter);
}

uint32_t socket_tcp_device_recved_bytes() {
  return g_flow.tcp_received;
}

uint32_t socket_tcp_device_send_bytes() {
  return g_flow.tcp_sent;
}

uint32_t socket_udp_device_recved_bytes() {
  return g_flow.udp_received;
}

uint32_t socket_udp_device_send_bytes() {
  return g_flow.udp_sent;
}

}  // namespace dravex
