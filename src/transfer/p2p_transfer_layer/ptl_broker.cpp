// Brokers: a public host asks a peer behind a NAT, through the peer's super node, to connect back by TCP
// (the peer then names the request's sequence in a control command) or by UDT (the peer names it in its
// SYN's destination port). The passive sides carry out such a request when our own super node passes it on.
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "platform/os/random.h"
#include "transfer/p2p_transfer_layer/hole_punch.h"
#include "transfer/p2p_transfer_layer/ptl_internal.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/super_node.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto BROKER_INTERVAL = 6s;
constexpr uint32_t BROKER_SENDS = 3;
constexpr uint32_t PASSIVE_UDP_LIFE_S = 600;
constexpr uint32_t MS_PER_S = 1000;
constexpr uint32_t SEQUENCE_MASK = 0xFFFF;

enum class broker_kind { tcp, udp };

struct active_broker {
  ptl_device* owner = nullptr;  // cleared when the owner closes its device
  uint32_t sequence = 0;
  uint32_t tries = 0;
  ptl_peer_id peer{};
  ka_sockaddr super_node;
  scoped_timer timer;
};

struct passive_tcp_broker {
  proxy_socket socket;  // closing it mutes every completion
};

struct passive_udp_broker {
  uint32_t peer_hash = 0;
  uint32_t stored_s = 0;
};

using tcp_request = std::tuple<uint32_t, uint32_t, uint16_t>;  // sequence, address, port
using udp_request = std::pair<uint32_t, ptl_peer_id>;          // sequence, requester

struct brokers {
  // Keyed by the look-up key, which no other record shares.
  std::map<uint64_t, active_broker> active_tcp;
  std::map<uint64_t, active_broker> active_udp;
  uint32_t next_tcp_sequence = 0;
  uint32_t next_udp_sequence = 0;
  std::map<tcp_request, passive_tcp_broker> passive_tcp;
  std::map<udp_request, passive_udp_broker> passive_udp;
};

brokers& state() {
  static brokers& self = *new brokers;
  return self;
}

std::map<uint64_t, active_broker>& active_of(broker_kind kind) {
  return kind == broker_kind::tcp ? state().active_tcp : state().active_udp;
}

void erase_active(broker_kind kind, std::map<uint64_t, active_broker>::iterator it) {
  ptl_cancel_get_peersn(it->second.peer, it->first);
  active_of(kind).erase(it);
}

void fail_active(broker_kind kind, std::map<uint64_t, active_broker>::iterator it, result code) {
  ptl_device* const owner = it->second.owner;
  erase_active(kind, it);
  if (owner != nullptr) ptl_notify_connect(*owner, code);
}

void send_request(broker_kind kind, const active_broker& broker) {
  const uint32_t local = ka_get_local_ip();
  ptl_udp_sendto(
      kind == broker_kind::tcp
          ? ptl_build_broker2_req_cmd(broker.sequence, local, ptl_get_local_tcp_port(), broker.peer)
          : ptl_build_udp_broker_req_cmd(broker.sequence, local, ptl_get_local_udp_port(), broker.peer,
                                         ptl_own_peer_id()),
      broker.super_node);
}

// The record while its owner is there; one whose owner has gone is erased.
active_broker* live_active(broker_kind kind, uint64_t key) {
  auto& active = active_of(kind);
  const auto it = active.find(key);
  if (it == active.end()) return nullptr;
  if (it->second.owner == nullptr) {
    erase_active(kind, it);
    return nullptr;
  }
  return &it->second;
}

void on_broker_timer(broker_kind kind, uint64_t key) {
  active_broker* broker = live_active(kind, key);
  if (broker == nullptr) return;
  if (++broker->tries >= BROKER_SENDS) return fail_active(kind, active_of(kind).find(key), FAILURE);
  send_request(kind, *broker);
}

void on_super_node(broker_kind kind, uint64_t key, result code, ka_sockaddr super_node) {
  if (code == CANCELLED) return;
  active_broker* broker = live_active(kind, key);
  if (broker == nullptr) return;
  if (code != SUCCESS) return fail_active(kind, active_of(kind).find(key), code);
  broker->super_node = super_node;
  send_request(kind, *broker);
  if (!broker->timer.is_running()) {
    broker->timer.start_repeating(BROKER_INTERVAL, [kind, key] { on_broker_timer(kind, key); });
  }
}

result start_active(broker_kind kind, ptl_device& device, const ptl_peer_id& peer) {
  const uint64_t key = ptl_next_lookup_key();
  active_broker& broker = active_of(kind)[key];
  broker.owner = &device;
  broker.peer = peer;
  uint32_t& next = kind == broker_kind::tcp ? state().next_tcp_sequence : state().next_udp_sequence;
  broker.sequence = next++;
  if (const result code = ptl_get_peersn(
          peer, key, [kind, key](result answer, ka_sockaddr at) { on_super_node(kind, key, answer, at); });
      code != SUCCESS) {
    active_of(kind).erase(key);
    return code;
  }
  return SUCCESS;
}

// Finds a broker still owned by its device by what the peer names of its sequence.
std::map<uint64_t, active_broker>::iterator find_active(broker_kind kind, uint32_t sequence, uint32_t mask) {
  auto& active = active_of(kind);
  for (auto it = active.begin(); it != active.end(); ++it) {
    if (it->second.owner != nullptr && (it->second.sequence & mask) == (sequence & mask)) return it;
  }
  return active.end();
}

void on_control_answer(const tcp_request& request, result code, std::span<const uint8_t> answer) {
  const auto it = state().passive_tcp.find(request);
  if (it == state().passive_tcp.end()) return;
  proxy_socket socket = std::move(it->second.socket);
  state().passive_tcp.erase(it);
  uint32_t accepted = 0;
  if (code != SUCCESS || ptl_extract_control_resp_cmd(answer, accepted) != SUCCESS ||
      accepted != PTL_CONTROL_ACCEPTED) {
    return;  // the socket closes here
  }
  // The requester sends its first command next, as any peer that connects here.
  ignore_result(ptl_adopt_tcp_connection(std::move(socket), ptl_connect_type::passive_tcp_broker,
                                         std::get<0>(request)));
}

void on_passive_tcp_connected(const tcp_request& request, result code) {
  const auto it = state().passive_tcp.find(request);
  if (it == state().passive_tcp.end()) return;
  if (code != SUCCESS) return void(state().passive_tcp.erase(it));
  proxy_socket& socket = it->second.socket;
  socket_proxy_send(socket, ptl_build_control_cmd(std::get<0>(request)), [request](result sent) {
    if (sent != SUCCESS) state().passive_tcp.erase(request);
  });
  socket_proxy_recv(socket, PTL_CONTROL_RESP_SIZE, [request](result read, std::span<const uint8_t> answer) {
    on_control_answer(request, read, answer);
  });
}

}  // namespace

result ptl_init_brokers() {
  state().next_tcp_sequence = ka_rand() & SEQUENCE_MASK;
  state().next_udp_sequence = ka_rand() & SEQUENCE_MASK;
  return SUCCESS;
}

void ptl_uninit_passive_udp_broker() {
  state().passive_udp.clear();
}

void ptl_uninit_passive_tcp_broker() {
  state().passive_tcp.clear();
}

void ptl_uninit_active_tcp_broker() {
  while (!state().active_tcp.empty()) erase_active(broker_kind::tcp, state().active_tcp.begin());
}

void ptl_uninit_active_udp_broker() {
  while (!state().active_udp.empty()) erase_active(broker_kind::udp, state().active_udp.begin());
}

result ptl_active_tcp_broker(ptl_device& device, const ptl_peer_id& peer) {
  return start_active(broker_kind::tcp, device, peer);
}

result ptl_active_udp_broker(ptl_device& device, const ptl_peer_id& peer) {
  return start_active(broker_kind::udp, device, peer);
}

void ptl_cancel_active_broker_req(const ptl_device& device) {
  for (auto* active : {&state().active_tcp, &state().active_udp}) {
    for (auto& [key, broker] : *active) {
      if (broker.owner == &device) broker.owner = nullptr;
    }
  }
}

bool ptl_find_active_tcp_broker(uint32_t sequence) {
  return find_active(broker_kind::tcp, sequence, ~uint32_t{0}) != state().active_tcp.end();
}

ptl_device* ptl_take_active_tcp_broker(uint32_t sequence) {
  const auto it = find_active(broker_kind::tcp, sequence, ~uint32_t{0});
  if (it == state().active_tcp.end()) return nullptr;
  ptl_device* const owner = it->second.owner;
  erase_active(broker_kind::tcp, it);
  return owner;
}

void ptl_answer_active_udp_broker(const udt_syn& syn, ka_sockaddr sender) {
  // The SYN carries the sequence in a 16-bit port field.
  const auto it = find_active(broker_kind::udp, syn.dst_port, SEQUENCE_MASK);
  if (it == state().active_udp.end()) return;
  ptl_device& owner = *it->second.owner;
  const udt_id id{.src_port = syn.dst_port, .dst_port = syn.src_port, .peer_hash = syn.peer_hash};
  if (udt_device_create(owner.udt, id, owner) != SUCCESS) return;
  erase_active(broker_kind::udp, it);
  owner.kind = ptl_kind::udt;
  udt_passive_connect(*owner.udt, syn, sender);
}

void ptl_delete_passive_udp_broker_data(uint32_t peer_hash, uint32_t sequence) {
  const uint32_t now_s = ka_monotonic_ms() / MS_PER_S;
  std::erase_if(state().passive_udp, [&](const auto& entry) {
    const auto& [request, broker] = entry;
    return (request.first == sequence && broker.peer_hash == peer_hash) ||
           now_s - broker.stored_s >= PASSIVE_UDP_LIFE_S;
  });
}

size_t ptl_broker_count() {
  const brokers& all = state();
  return all.active_tcp.size() + all.active_udp.size() + all.passive_tcp.size() + all.passive_udp.size();
}

result ptl_handle_broker2(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  broker2_cmd request;
  DRAVEX_TRY(ptl_extract_broker2_cmd(command, request));
  const tcp_request key{request.sequence, request.address, request.tcp_port};
  const auto [it, added] = state().passive_tcp.try_emplace(key);
  if (!added) return SUCCESS;  // already connecting for it
  proxy_socket& socket = it->second.socket;
  if (const result code = socket_proxy_create(socket, socket_type::STREAM); code != SUCCESS) {
    state().passive_tcp.erase(it);
    return code;
  }
  socket_proxy_connect(socket, {.port = ka_htons(request.tcp_port), .address = request.address},
                       [key](result code) { on_passive_tcp_connected(key, code); });
  return SUCCESS;
}

result ptl_handle_udp_broker(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  udp_broker_cmd request;
  DRAVEX_TRY(ptl_extract_udp_broker_cmd(command, request));
  const udp_request key{request.sequence, request.requester};
  if (state().passive_udp.contains(key)) return SUCCESS;
  const uint32_t hash = udt_hash_peerid(peer_id_text(request.requester));
  const udt_id id{.src_port = udt_generate_source_port(),
                  .dst_port = static_cast<uint16_t>(request.sequence),
                  .peer_hash = hash};
  DRAVEX_TRY(ptl_adopt_udt_connection(id, {.port = ka_htons(request.udp_port), .address = request.address},
                                      request.sequence));
  state().passive_udp[key] = {.peer_hash = hash, .stored_s = ka_monotonic_ms() / MS_PER_S};
  return SUCCESS;
}

}  // namespace dravex
