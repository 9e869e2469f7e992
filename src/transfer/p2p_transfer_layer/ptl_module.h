// The transfer layer: the engine's one UDP socket (port 3027 or the next free one), over which every UDT
// connection and every transfer-layer command travels, and its one TCP listening socket (port 1080 or the
// next free one), on which peers connect. Both are bound on all interfaces. Every peer that reaches this
// host is held in an accept record until its first command has come in, and is then handed to the P2P
// pipe's accept handler or refused. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/address.h"
#include "platform/result.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

inline constexpr uint16_t PTL_UDP_PORT = 3027;
inline constexpr uint16_t PTL_TCP_PORT = 1080;

// At most this many connections wait for their first command, TCP and UDT together; a new one closes the
// oldest, so that idle connections cannot fill the socket reactor.
inline constexpr size_t PTL_MAX_ACCEPTS = 64;
// UDT handshakes that a SYN opened and its sender has not yet completed: their address is only the sender's
// word, so they have a room of their own and never push out a connection that a peer made.
inline constexpr size_t PTL_MAX_HALF_OPEN = 64;

// Given the first command of a connection. A handler that keeps the connection takes the device, and
// becomes its owner; otherwise the connection is closed when it returns.
using ptl_accept_handler =
    std::function<result(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command)>;

result init_ptl_modular();
void uninit_ptl_modular();

// Sends the logout to the ping server and lets the own super node go.
result ptl_exit();

void ptl_regiest_p2p_accept_func(ptl_accept_handler handler);

// Host byte order.
[[nodiscard]] uint16_t ptl_get_local_tcp_port();
[[nodiscard]] uint16_t ptl_get_local_udp_port();
[[nodiscard]] size_t ptl_accept_count();

// Whether this host counts as behind a NAT: its local address is a private one.
[[nodiscard]] bool ptl_is_in_nat();

// Datagrams on the layer's UDP socket. By name, the callback learns the address that the name led to.
void ptl_udp_sendto(std::span<const uint8_t> datagram, ka_sockaddr peer);
void ptl_udp_sendto_by_domain(std::span<const uint8_t> datagram, std::string_view host, uint16_t port,
                              sendto_callback callback);

// Where the servers are. Both hold a single blank in the shipped configuration.
struct ptl_servers {
  std::string super_node_host = " ";
  uint16_t super_node_port = 8000;
  std::string ping_host = " ";
  uint16_t ping_port = 8000;
};
void ptl_set_servers(const ptl_servers& servers);
[[nodiscard]] const ptl_servers& ptl_get_servers();

// Every datagram of five bytes or more.
result ptl_handle_recv_cmd(std::span<const uint8_t> datagram, ka_sockaddr sender);

}  // namespace dravex
