// The module's UDP socket, which routes each datagram by its first byte, and its TCP listener.
#include "emule/emule_udp_device.h"

#include <array>
#include <utility>

#include "emule/emule_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

// Both sockets and their handlers live in one static record. Creating the UDP socket only binds
// it, and emule_udp_recvfrom must then be called to start receiving; the listener begins to accept
// as soon as it is created. Both loops go on by arming the next call from the callback of the
// last. Handlers are looked up for each datagram or connection, so one that is set later serves
// from the next arrival on.
constexpr size_t DATAGRAM_CAPACITY = 2048;
constexpr int ACCEPT_BACKLOG = 10;

struct emule_sockets {
  proxy_socket udp;
  proxy_socket acceptor;
  emule_datagram_handler peer;
  emule_datagram_handler udt;
  emule_datagram_handler server;
  emule_accept_handler accepted;
};

emule_sockets& sockets() {
  static emule_sockets state;
  return state;
}

void route(std::span<const uint8_t> datagram, ka_sockaddr from) {
  if (datagram.empty()) return;
  emule_sockets& state = sockets();
  // The UDT handler gets the first byte too, since its parser checks it. The others may get an
  // empty span, when the datagram was one byte long. A first byte of no known kind drops the
  // datagram.
  switch (static_cast<emule_datagram_kind>(datagram[0])) {
    case emule_datagram_kind::PEER:
      if (state.peer) state.peer(datagram.subspan(1), from);
      break;
    case emule_datagram_kind::UDT:
      if (state.udt) state.udt(datagram, from);
      break;
    case emule_datagram_kind::SERVER:
      if (state.server) state.server(datagram.subspan(1), from);
      break;
  }
}

void accept_next() {
  proxy_socket& acceptor = sockets().acceptor;
  // The callback below calls this again after the accept handler has run, and that handler may
  // have closed the listener.
  if (!acceptor.is_open()) return;
  socket_proxy_accept(acceptor, [](result code, proxy_socket accepted) {
    if (code != SUCCESS) return;
    ka_sockaddr from{};
    // Without a handler, whoever connects is let go at once, as the socket goes out of scope, rather than
    // left on a connection that nothing reads.
    if (sockets().accepted && socket_proxy_get_peer(accepted, from) == SUCCESS) {
      sockets().accepted(std::move(accepted), from);
    }
    accept_next();
  });
}

}  // namespace

void emule_set_datagram_handler(emule_datagram_kind kind, emule_datagram_handler handler) {
  emule_sockets& state = sockets();
  switch (kind) {
    case emule_datagram_kind::PEER: state.peer = std::move(handler); break;
    case emule_datagram_kind::UDT: state.udt = std::move(handler); break;
    case emule_datagram_kind::SERVER: state.server = std::move(handler); break;
  }
}

void emule_set_accept_handler(emule_accept_handler handler) {
  sockets().accepted = std::move(handler);
}

result emule_create_udp_device(uint16_t first_port) {
  proxy_socket& udp = sockets().udp;
  DRAVEX_TRY(socket_proxy_create(udp, socket_type::DATAGRAM));
  ka_sockaddr local{.port = ka_htons(first_port), .address = 0};
  // The bind writes the port that it took back into local, which is why the announced port is read
  // from there. If 4661 is taken and 4662 is free, udp_port becomes 4662.
  if (const result code = socket_proxy_bind(udp, local); code != SUCCESS) {
    udp.close();
    return code;
  }
  emule_get_local_peer().udp_port = ka_ntohs(local.port);
  return SUCCESS;
}

void emule_udp_recvfrom() {
  proxy_socket& udp = sockets().udp;
  if (!udp.is_open()) return;
  socket_proxy_recvfrom(udp, DATAGRAM_CAPACITY,
                        [](result code, std::span<const uint8_t> datagram, ka_sockaddr from) {
                          // A failed receive is skipped and does not end the loop; only a closed
                          // socket does.
                          if (code == SUCCESS) route(datagram, from);
                          // A handler may have closed the socket.
                          emule_udp_recvfrom();
                        });
}

result emule_udp_sendto(std::span<const uint8_t> datagram, ka_sockaddr peer) {
  proxy_socket& udp = sockets().udp;
  if (!udp.is_open()) return SOCKET_CLOSED;
  // The outcome of the send is dropped, so SUCCESS means only that the datagram was handed to the
  // socket layer.
  socket_proxy_sendto(udp, datagram, peer, [](result) {});
  return SUCCESS;
}

result emule_udp_sendto_by_domain(std::span<const uint8_t> datagram, std::string_view host, uint16_t port) {
  proxy_socket& udp = sockets().udp;
  if (!udp.is_open()) return SOCKET_CLOSED;
  socket_proxy_sendto_by_domain(udp, datagram, host, port, [](result, ka_sockaddr) {});
  return SUCCESS;
}

void emule_close_udp_device() {
  sockets().udp.close();
}

bool emule_udp_device_is_open() {
  return sockets().udp.is_open();
}

result emule_create_acceptor(ka_sockaddr local) {
  proxy_socket& acceptor = sockets().acceptor;
  // Port 0 stands for the default port here, not for one that the system picks.
  if (local.port == 0) local.port = ka_htons(EMULE_TCP_PORT);
  DRAVEX_TRY(socket_proxy_create(acceptor, socket_type::STREAM));
  result code = socket_proxy_bind(acceptor, local);
  if (code == SUCCESS) code = socket_proxy_listen(acceptor, ACCEPT_BACKLOG);
  // A socket that was not bound or does not listen is closed, so that emule_acceptor_is_open does
  // not report it as open.
  if (code != SUCCESS) {
    acceptor.close();
    return code;
  }
  emule_get_local_peer().tcp_port = ka_ntohs(local.port);
  accept_next();
  return SUCCESS;
}

void emule_close_acceptor() {
  sockets().acceptor.close();
}

bool emule_acceptor_is_open() {
  return sockets().acceptor.is_open();
}

}  // namespace dravex
