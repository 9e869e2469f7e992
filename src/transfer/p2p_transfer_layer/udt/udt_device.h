// The reliable UDP transport: byte streams between two peers over the transfer layer's one UDP socket.
// Each connection is a udt_device, known by its two virtual ports and the hash of the peer's id. Bytes are
// numbered; the receiver acknowledges cumulatively with a bitmap of the packets that it holds beyond, and
// keeps a window of 327680 bytes. Packets leave as the owner sends and whenever an acknowledgement opens
// the window; a connection's timer sleeps until a packet must be sent again, an acknowledgement or a
// keepalive is due, or the peer has been silent too long. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/address.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"
#include "transfer/p2p_transfer_layer/udt/udt_congestion.h"
#include "transfer/p2p_transfer_layer/udt/udt_packets.h"

namespace dravex {

inline constexpr uint32_t UDT_RECV_WINDOW = 0x50000;

enum class udt_state : uint32_t { created = 0, syn_sent = 1, syn_ack_sent = 2, connected = 3, closed = 4 };

struct udt_send_buffer {
  std::vector<uint8_t> packet;  // head and payload
  uint32_t sequence = 0;
  uint32_t payload = 0;
  uint32_t retransmissions = 0;
  uint32_t duplicate_acks = 0;
  uint32_t send_time = 0;
  uint32_t packet_number = 0;
};

struct udt_recv_buffer {
  std::vector<uint8_t> payload;
  uint32_t packet_number = 0;
};

// Orders sequences that lie within half the number space of each other, as those of one window do.
struct sequence_order {
  bool operator()(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a - b) < 0; }
};

struct udt_read {
  read_kind kind = read_kind::command;
  size_t length = 0;
  std::vector<uint8_t> filled;
};

struct udt_device {
  udt_device(udt_id known_as, ptl_device& reporting_to) : id{known_as}, owner{&reporting_to} {}
  udt_device(const udt_device&) = delete;
  udt_device& operator=(const udt_device&) = delete;
  ~udt_device();  // leaves the map, and resets the peer when it has one

  udt_id id;
  udt_state state = udt_state::created;
  ptl_device* owner;
  uint32_t syn_tries = 0;
  std::optional<ka_sockaddr> peer;  // once known, packets from anywhere else are dropped
  // The peer has shown that it receives at its address (it acknowledged our unforeseeable first sequence),
  // or we chose the address. Until then it hears no more from us than it sent.
  bool peer_proven = false;

  uint32_t send_window = 0;
  uint32_t peer_window = 0;
  uint32_t recv_window = UDT_RECV_WINDOW;
  uint32_t send_next = 0;
  uint32_t send_una = 0;
  uint32_t recv_next = 0;
  udt_congestion cca;
  udt_round_trip rtt;

  std::deque<udt_send_buffer> waiting;
  std::deque<udt_send_buffer> sent;  // in sending order

  std::optional<udt_read> read;
  uint32_t read_pos = 0;
  std::map<uint32_t, udt_recv_buffer, sequence_order> received;

  scoped_timer timer;               // the SYN timer or a half-open handshake's life, later the tick
  std::optional<uint32_t> tick_at;  // when the tick is due, while it is armed
  bool ack_pending = false;
  uint32_t ack_due = 0;
  uint32_t acked_next = 0;     // recv_next as the last acknowledgement told it
  uint32_t answer_credit = 0;  // bytes of the peer's not yet spent on answers
  // The last_recv_time of which the silence has been reported; it is reported once.
  std::optional<uint32_t> silence_reported;
  uint32_t last_recv_time = 0;
  uint32_t last_send_time = 0;
  uint32_t packet_next = 1;
  uint32_t recv_packet_next = 1;
  uint32_t recv_packet_max = 1;
  uint32_t recv_seq_max = 0;

  // Owners hear of completions from posted messages, never from inside a call of theirs.
  scoped_timer connect_notice;
  scoped_timer send_notice;
  scoped_timer recv_notice;
  result connect_result = SUCCESS;
  size_t pending_send = 0;
};

// How the module reaches the network and the acceptor; the transfer layer sets both at its start.
struct udt_links {
  std::function<void(std::span<const uint8_t> datagram, ka_sockaddr peer)> send;
  // A SYN for no known connection.
  std::function<void(const udt_syn& syn, ka_sockaddr sender)> accept;
};

result init_udt_modular(udt_links links);
void uninit_udt_modular();

// The device joins the map under its id.
result udt_device_create(std::unique_ptr<udt_device>& device, udt_id id, ptl_device& owner);
[[nodiscard]] udt_device* udt_find_device(const udt_id& id);
[[nodiscard]] size_t udt_device_count();

// Ports in network order inside the address.
void udt_device_connect(udt_device& device, ka_sockaddr peer);
void udt_passive_connect(udt_device& device, const udt_syn& syn, ka_sockaddr sender);
void udt_device_notify_punch_hole_success(udt_device& device, ka_sockaddr peer);

void udt_device_send(udt_device& device, std::span<const uint8_t> data);
void udt_device_recv(udt_device& device, read_kind kind, size_t length);

// The packets that the dispatcher routes here.
result udt_handle_syn_cmd(std::span<const uint8_t> packet, ka_sockaddr sender);
result udt_handle_data_cmd(std::span<const uint8_t> packet, ka_sockaddr sender);
result udt_handle_ack_cmd(std::span<const uint8_t> packet, ka_sockaddr sender);
result udt_handle_reset_cmd(std::span<const uint8_t> packet, ka_sockaddr sender);
result udt_handle_keepalive_cmd(std::span<const uint8_t> packet, ka_sockaddr sender);

void udt_send_syn_cmd(const udt_syn& syn, ka_sockaddr peer);

[[nodiscard]] uint32_t udt_hash_peerid(std::string_view peer_id);
[[nodiscard]] uint32_t udt_local_peerid_hashcode();
[[nodiscard]] uint16_t udt_generate_source_port();
[[nodiscard]] uint32_t udt_get_seq_num();

// The acknowledgement processing of an ACK (with its bitmap) or of a data packet (echo 0, no bitmap).
result udt_handle_ack_answer(udt_device& device, uint32_t sequence, uint32_t ack, uint32_t window,
                             uint32_t echo, uint32_t base, std::span<const uint8_t> bitmap,
                             uint32_t bit_count);

}  // namespace dravex
