// Reaching peers behind NATs through super nodes. Hole punching: both sides send datagrams to each other's
// ports until a UDT connection opens. Brokers: the peer is asked, through its super node, to connect back to
// this host by TCP or by UDT. Each has a passive side, run when our own super node passes on another peer's
// request. Core thread only.
//
// A record that waits for a super-node look-up is known to it by a key, never by its address, and the
// look-up is cancelled when the record goes: an answer that comes later finds nothing.
#pragma once

#include <cstdint>
#include <span>

#include "platform/os/address.h"
#include "platform/result.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/udt/udt_packets.h"

namespace dravex {

// Each erases every record of its kind on the way out.
result ptl_init_hole_punch();
void ptl_uninit_active_punch_hole();
void ptl_uninit_passive_punch_hole();
result ptl_init_brokers();
void ptl_uninit_passive_udp_broker();
void ptl_uninit_passive_tcp_broker();
void ptl_uninit_active_tcp_broker();
void ptl_uninit_active_udp_broker();

// The device holds a UDT connection that has not opened yet; it opens once the hole is punched.
result ptl_active_punch_hole(ptl_device& device, const ptl_peer_id& peer);
// The device stays without a connection until the peer has connected back.
result ptl_active_tcp_broker(ptl_device& device, const ptl_peer_id& peer);
result ptl_active_udp_broker(ptl_device& device, const ptl_peer_id& peer);
// The broker working for the device forgets it, and ends quietly.
void ptl_cancel_active_broker_req(const ptl_device& device);

// The acceptor's side of an active TCP broker: whether one waits with that sequence, and taking its owner
// once the peer's connection is answered (nothing when the owner has gone). Taking ends the broker.
[[nodiscard]] bool ptl_find_active_tcp_broker(uint32_t sequence);
[[nodiscard]] ptl_device* ptl_take_active_tcp_broker(uint32_t sequence);

// A SYN that names a port of ours: the peer answers one of our UDP brokers, whose owner takes the
// connection. Dropped when no broker has that sequence.
void ptl_answer_active_udp_broker(const udt_syn& syn, ka_sockaddr sender);

// An accept record of a passive UDP broker has gone; so do broker records of ten minutes or more.
void ptl_delete_passive_udp_broker_data(uint32_t peer_hash, uint32_t sequence);

// Whether a hole punching has asked this super node about its peer and waits for the answer.
[[nodiscard]] bool ptl_is_asked_super_node(ka_sockaddr sender);
[[nodiscard]] size_t ptl_punch_count();
[[nodiscard]] size_t ptl_broker_count();

// Handlers of the dispatcher, which has checked the sender.
result ptl_handle_someonecallyou(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_punch_hole(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_broker2(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_udp_broker(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_icallsomeone_resp(std::span<const uint8_t> command, ka_sockaddr sender);
// A SYN first ends the hole punching that it answers, then goes to UDT.
result ptl_handle_syn(std::span<const uint8_t> command, ka_sockaddr sender);

}  // namespace dravex
