// Hole punching between two hosts behind NATs. The active side learns the peer's super node, asks it to
// introduce us (icallsomeone), and sends SYNs to the ports that the super node reports; the passive side,
// told by its own super node (someonecallyou), sends punch-holes to the caller's ports. Whichever datagram
// gets through first opens the connection.
#include "transfer/p2p_transfer_layer/hole_punch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <vector>

#include "platform/asyn_frame/scoped_timer.h"
#include "transfer/p2p_transfer_layer/ptl_internal.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/super_node.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto ICALL_INTERVAL = 10s;
constexpr uint32_t ICALL_RESENDS = 2;
constexpr auto SYN_INTERVAL = 4s;
constexpr uint32_t SYN_RESENDS = 9;
constexpr auto PUNCH_INTERVAL = 5s;
constexpr uint32_t PUNCH_ROUNDS = 10;
// A super node tells which of our punchings a not-found answer ends by the first characters of the id.
constexpr size_t NOT_FOUND_ID_MATCH = 12;
// The third port came in with this version of the answer.
constexpr uint32_t THIRD_PORT_VERSION = 59;

enum class punch_state { looking_up, icallsomeone_sent, syn_sent };

// Where a peer may be reached: its first port, and further ones that its NAT may use (0 when none).
struct peer_ports {
  uint32_t address = 0;
  std::array<uint16_t, 3> ports{};

  // Each distinct non-zero port once, in order.
  template <typename Send>
  void each(Send send) const {
    for (size_t i = 0; i < ports.size(); ++i) {
      const uint16_t port = ports[i];
      if (port == 0 || std::find(ports.begin(), ports.begin() + static_cast<ptrdiff_t>(i), port) !=
                           ports.begin() + static_cast<ptrdiff_t>(i)) {
        continue;
      }
      send(ka_sockaddr{.port = ka_htons(port), .address = address});
    }
  }
};

struct active_punch {
  ptl_peer_id peer{};
  uint64_t lookup_key = 0;
  punch_state state = punch_state::looking_up;
  uint32_t tries = 0;
  ka_sockaddr super_node;
  peer_ports at;
  scoped_timer timer;
};

struct passive_punch {
  peer_ports caller;
  uint32_t tries = 0;
  scoped_timer timer;
};

struct punchings {
  std::map<udt_id, active_punch> active;
  std::map<udt_id, passive_punch> passive;
};

punchings& state() {
  static punchings& self = *new punchings;
  return self;
}

// The look-up may still be pending: it is told to forget this record.
void erase_active(std::map<udt_id, active_punch>::iterator it) {
  ptl_cancel_get_peersn(it->second.peer, it->second.lookup_key);
  state().active.erase(it);
}

// The owner may close its device from inside the report, so the record goes first.
void fail_active(std::map<udt_id, active_punch>::iterator it, result code) {
  const udt_id id = it->first;
  erase_active(it);
  if (udt_device* device = udt_find_device(id)) ptl_notify_connect(*device->owner, code);
}

// The record of a connection whose device is still there, or nothing; a record whose device has gone
// is erased.
active_punch* live_active(const udt_id& id) {
  const auto it = state().active.find(id);
  if (it == state().active.end()) return nullptr;
  if (udt_find_device(id) == nullptr) {
    erase_active(it);
    return nullptr;
  }
  return &it->second;
}

void send_icallsomeone(const udt_id& id, const active_punch& punch) {
  ptl_udp_sendto(ptl_build_icallsomeone_cmd(ptl_own_peer_id(), punch.peer, id.src_port), punch.super_node);
}

void send_syns(const udt_id& id, const active_punch& punch) {
  const udt_device& device = *udt_find_device(id);
  const udt_syn syn{.flag = syn_flag::syn,
                    .src_port = id.src_port,
                    .dst_port = id.dst_port,
                    .peer_hash = udt_local_peerid_hashcode(),
                    .sequence = device.send_next,
                    .ack = device.recv_next,
                    .window = device.recv_window};
  punch.at.each([&](ka_sockaddr to) { udt_send_syn_cmd(syn, to); });
}

void on_icallsomeone_timer(const udt_id& id) {
  active_punch* punch = live_active(id);
  if (punch == nullptr) return;
  if (++punch->tries > ICALL_RESENDS) return fail_active(state().active.find(id), FAILURE);
  send_icallsomeone(id, *punch);
}

void on_syn_timer(const udt_id& id) {
  active_punch* punch = live_active(id);
  if (punch == nullptr) return;
  if (++punch->tries > SYN_RESENDS) return fail_active(state().active.find(id), FAILURE);
  send_syns(id, *punch);
}

void on_super_node(const udt_id& id, uint64_t key, result code, ka_sockaddr super_node) {
  if (code == CANCELLED) return;
  const auto it = state().active.find(id);
  if (it == state().active.end() || it->second.lookup_key != key) return;
  active_punch* punch = live_active(id);
  if (punch == nullptr) return;
  if (code != SUCCESS) return fail_active(it, code);
  punch->super_node = super_node;
  punch->state = punch_state::icallsomeone_sent;
  send_icallsomeone(id, *punch);
  punch->timer.start_repeating(ICALL_INTERVAL, [id] { on_icallsomeone_timer(id); });
}

void send_punch_holes(const udt_id& id, const passive_punch& punch) {
  const auto command = ptl_build_punch_hole_cmd(ptl_own_peer_id(), 0, id.dst_port);
  punch.caller.each([&](ka_sockaddr to) { ptl_udp_sendto(command, to); });
}

void on_punch_timer(const udt_id& id) {
  const auto it = state().passive.find(id);
  if (it == state().passive.end()) return;
  if (++it->second.tries >= PUNCH_ROUNDS) return void(state().passive.erase(it));
  send_punch_holes(id, it->second);
}

// The hole is open: the connection goes to where the peer's datagram came from.
void open_towards(std::map<udt_id, active_punch>::iterator it, ka_sockaddr peer) {
  const udt_id id = it->first;
  erase_active(it);
  if (udt_device* device = udt_find_device(id)) udt_device_notify_punch_hole_success(*device, peer);
}

void take_found_answer(const icallsomeone_resp_cmd& answer) {
  const udt_id id{.src_port = answer.udt_source_port,
                  .peer_hash = udt_hash_peerid(peer_id_text(answer.wanted))};
  active_punch* punch = live_active(id);
  if (punch == nullptr || punch->state != punch_state::icallsomeone_sent) return;
  punch->timer.cancel();
  punch->tries = 0;
  punch->state = punch_state::syn_sent;
  punch->at = {.address = answer.address,
               .ports = {answer.port, answer.port2,
                         answer.version >= THIRD_PORT_VERSION ? answer.port3 : uint16_t{0}}};
  send_syns(id, *punch);
  punch->timer.start_repeating(SYN_INTERVAL, [id] { on_syn_timer(id); });
}

void take_not_found_answer(const icallsomeone_resp_cmd& answer) {
  // Owners hear of it one by one, and may start or close connections meanwhile.
  std::vector<udt_id> ended;
  for (const auto& [id, punch] : state().active) {
    if (punch.state == punch_state::icallsomeone_sent &&
        std::equal(answer.wanted.begin(), answer.wanted.begin() + NOT_FOUND_ID_MATCH, punch.peer.begin())) {
      ended.push_back(id);
    }
  }
  for (const udt_id& id : ended) {
    if (const auto it = state().active.find(id); it != state().active.end()) {
      fail_active(it, PTL_ERR_PEER_UNREACHABLE);
    }
  }
}

}  // namespace

result ptl_init_hole_punch() {
  return SUCCESS;
}

void ptl_uninit_active_punch_hole() {
  while (!state().active.empty()) erase_active(state().active.begin());
}

void ptl_uninit_passive_punch_hole() {
  state().passive.clear();
}

result ptl_active_punch_hole(ptl_device& device, const ptl_peer_id& peer) {
  if (!device.udt) return FAILURE;
  const udt_id id = device.udt->id;
  const auto [it, added] = state().active.try_emplace(id);
  if (!added) return FAILURE;
  active_punch& punch = it->second;
  punch.peer = peer;
  punch.lookup_key = ptl_next_lookup_key();
  const uint64_t key = punch.lookup_key;
  if (const result code = ptl_get_peersn(
          peer, key, [id, key](result answer, ka_sockaddr at) { on_super_node(id, key, answer, at); });
      code != SUCCESS) {
    state().active.erase(it);
    return code;
  }
  return SUCCESS;
}

bool ptl_is_asked_super_node(ka_sockaddr sender) {
  return std::ranges::any_of(state().active, [&](const auto& entry) {
    return entry.second.state == punch_state::icallsomeone_sent && entry.second.super_node == sender;
  });
}

size_t ptl_punch_count() {
  return state().active.size() + state().passive.size();
}

result ptl_handle_someonecallyou(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  someonecallyou_cmd call;
  DRAVEX_TRY(ptl_extract_someonecallyou_cmd(command, call));
  const udt_id id{.dst_port = call.udt_source_port, .peer_hash = udt_hash_peerid(peer_id_text(call.caller))};
  const auto [it, added] = state().passive.try_emplace(id);
  if (!added) return SUCCESS;  // already punching for this caller
  passive_punch& punch = it->second;
  punch.caller = {.address = call.address, .ports = {call.port, call.port2, call.port3}};
  punch.timer.start_repeating(PUNCH_INTERVAL, [id] { on_punch_timer(id); });
  send_punch_holes(id, punch);
  return SUCCESS;
}

result ptl_handle_punch_hole(std::span<const uint8_t> command, ka_sockaddr sender) {
  punch_hole_cmd punch;
  DRAVEX_TRY(ptl_extract_punch_hole_cmd(command, punch));
  // The sender numbered the connection from its side: its source port is ours.
  const udt_id id{.src_port = punch.src_port,
                  .dst_port = punch.dst_port,
                  .peer_hash = udt_hash_peerid(peer_id_text(punch.sender))};
  if (const auto it = state().active.find(id); it != state().active.end()) open_towards(it, sender);
  return SUCCESS;
}

result ptl_handle_icallsomeone_resp(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  icallsomeone_resp_cmd answer;
  DRAVEX_TRY(ptl_extract_icallsomeone_resp_cmd(command, answer));
  if (answer.found) {
    take_found_answer(answer);
  } else {
    take_not_found_answer(answer);
  }
  return SUCCESS;
}

result ptl_handle_syn(std::span<const uint8_t> command, ka_sockaddr sender) {
  if (const auto syn = read_udt_syn(command); syn && ptl_is_in_nat()) {
    const udt_id id{.src_port = syn->dst_port, .dst_port = syn->src_port, .peer_hash = syn->peer_hash};
    if (syn->flag == syn_flag::syn_ack) {
      if (const auto it = state().active.find(id); it != state().active.end()) open_towards(it, sender);
    } else {
      state().passive.erase(id);  // the caller got through; the acceptor answers it
    }
  }
  return udt_handle_syn_cmd(command, sender);
}

}  // namespace dravex
