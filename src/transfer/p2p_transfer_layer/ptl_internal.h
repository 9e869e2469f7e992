// What the transfer layer's files share among themselves. Core thread only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/os/address.h"
#include "platform/result.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/udt/udt_packets.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

// The listening socket and the connections that wait for their first command.
result ptl_start_acceptor(uint16_t wanted_port, uint16_t& bound_port);
void ptl_stop_acceptor();

// A SYN for no known connection: a peer opens UDT to this host.
void ptl_accept_udt(const udt_syn& syn, ka_sockaddr sender);

// Hands a connected TCP socket to the acceptor as if the peer had connected here.
result ptl_adopt_tcp_connection(proxy_socket socket, ptl_connect_type type, uint32_t broker_sequence);

// Opens UDT to a peer that asked for it through a broker; the acceptor then waits for its first command.
result ptl_adopt_udt_connection(const udt_id& id, ka_sockaddr peer, uint32_t broker_sequence);

[[nodiscard]] ptl_peer_id ptl_own_peer_id();

// Tells apart the super-node look-ups of the records that wait for one.
[[nodiscard]] uint64_t ptl_next_lookup_key();

}  // namespace dravex
