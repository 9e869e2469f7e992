// The transfer layer's sockets, its pings and the hand-over of accepted peers.
#include "transfer/p2p_transfer_layer/ptl_module.h"

#include <chrono>
#include <string>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/identity.h"
#include "platform/os/version.h"
#include "transfer/p2p_transfer_layer/hole_punch.h"
#include "transfer/p2p_transfer_layer/ptl_internal.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/super_node.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto PING_INTERVAL = 5min;
constexpr size_t DATAGRAM_CAPACITY = 2048;
constexpr size_t MIN_DATAGRAM = 5;
// Receives waiting on the socket at once: one at a time would leave UDT at the pace of the loop's turns.
constexpr int POSTED_RECEIVES = 16;

struct transfer_layer {
  proxy_socket udp;
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
  ptl_accept_handler accept_handler;
  ptl_servers servers;
  scoped_timer ping_timer;
};

transfer_layer& layer() {
  static transfer_layer& state = *new transfer_layer;
  return state;
}

void receive_next() {
  transfer_layer& state = layer();
  if (!state.udp.is_open()) return;
  socket_proxy_recvfrom(state.udp, DATAGRAM_CAPACITY,
                        [](result code, std::span<const uint8_t> datagram, ka_sockaddr sender) {
                          if (code == CANCELLED) return;
                          if (code == SUCCESS && datagram.size() >= MIN_DATAGRAM) {
                            ignore_result(ptl_handle_recv_cmd(datagram, sender));
                          }
                          receive_next();
                        });
}

result open_udp_socket() {
  transfer_layer& state = layer();
  DRAVEX_TRY(socket_proxy_create(state.udp, socket_type::DATAGRAM));
  ka_sockaddr address{.port = ka_htons(PTL_UDP_PORT)};
  if (const result code = socket_proxy_bind(state.udp, address); code != SUCCESS) {
    state.udp.close();
    return code;
  }
  state.udp_port = ka_ntohs(address.port);
  for (int posted = 0; posted < POSTED_RECEIVES; ++posted) receive_next();
  return SUCCESS;
}

void send_to_ping_server(std::span<const uint8_t> command) {
  const ptl_servers& servers = layer().servers;
  ptl_udp_sendto_by_domain(command, servers.ping_host, servers.ping_port, [](result, ka_sockaddr) {});
}

void send_ping() {
  send_to_ping_server(ptl_build_ping_cmd({.own = ptl_own_peer_id(),
                                          .local_address = ka_get_local_ip(),
                                          .tcp_port = layer().tcp_port,
                                          .product_flag = PRODUCT_FLAG,
                                          .product_id = PRODUCT_ID}));
}

}  // namespace

ptl_peer_id ptl_own_peer_id() {
  std::string id;
  ignore_result(get_peerid(id));
  return to_peer_id(id);
}

uint64_t ptl_next_lookup_key() {
  static uint64_t next = 0;
  return ++next;
}

result ptl_call_accept_handler(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command) {
  const ptl_accept_handler& handler = layer().accept_handler;
  return handler ? handler(device, command) : SUCCESS;
}

namespace {

result start_layer() {
  transfer_layer& state = layer();
  DRAVEX_TRY(open_udp_socket());
  ignore_result(ptl_init_get_peersn());
  state.ping_timer.start_repeating(PING_INTERVAL, send_ping);
  DRAVEX_TRY(init_udt_modular({.send = ptl_udp_sendto, .accept = ptl_accept_udt}));
  DRAVEX_TRY(ptl_start_intranet_manager());
  DRAVEX_TRY(ptl_init_hole_punch());
  DRAVEX_TRY(ptl_init_brokers());
  return ptl_start_acceptor(PTL_TCP_PORT, state.tcp_port);
}

}  // namespace

result init_ptl_modular() {
  const result code = start_layer();
  if (code != SUCCESS) {
    // A start that fails part-way holds no port and arms no timer until the next one.
    ptl_stop_intranet_manager();
    uninit_ptl_modular();
  }
  return code;
}

void uninit_ptl_modular() {
  transfer_layer& state = layer();
  ptl_stop_acceptor();
  ptl_uninit_passive_udp_broker();
  ptl_uninit_passive_tcp_broker();
  ptl_uninit_passive_punch_hole();
  ptl_uninit_active_punch_hole();
  ptl_uninit_active_tcp_broker();
  ptl_uninit_active_udp_broker();
  uninit_udt_modular();
  ptl_uninit_get_peersn();
  state.ping_timer.cancel();
  state.udp.close();
  state.udp_port = 0;
  state.tcp_port = 0;
}

result ptl_exit() {
  if (!layer().udp.is_open()) return FAILURE;
  send_to_ping_server(ptl_build_logout_cmd(ptl_own_peer_id(), ka_get_local_ip()));
  ptl_stop_intranet_manager();
  return SUCCESS;
}

void ptl_regiest_p2p_accept_func(ptl_accept_handler handler) {
  layer().accept_handler = std::move(handler);
}

uint16_t ptl_get_local_tcp_port() {
  return layer().tcp_port;
}

uint16_t ptl_get_local_udp_port() {
  return layer().udp_port;
}

bool ptl_is_in_nat() {
  return ka_is_in_nat(ka_get_local_ip());
}

void ptl_udp_sendto(std::span<const uint8_t> datagram, ka_sockaddr peer) {
  if (layer().udp.is_open()) socket_proxy_sendto(layer().udp, datagram, peer, [](result) {});
}

void ptl_udp_sendto_by_domain(std::span<const uint8_t> datagram, std::string_view host, uint16_t port,
                              sendto_callback callback) {
  if (!layer().udp.is_open()) return callback(FAILURE, {});
  socket_proxy_sendto_by_domain(layer().udp, datagram, host, port, std::move(callback));
}

void ptl_set_servers(const ptl_servers& servers) {
  layer().servers = servers;
}

const ptl_servers& ptl_get_servers() {
  return layer().servers;
}

}  // namespace dravex
