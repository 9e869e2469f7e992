// The super nodes: look-ups of a peer's with their retries and cache, and the pings of our own.
#include "transfer/p2p_transfer_layer/super_node.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "transfer/p2p_transfer_layer/ptl_internal.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto RETRY_INTERVAL = 10s;
constexpr auto CACHE_INTERVAL = 2min;
constexpr uint32_t CACHE_LIFE_MS = 120000;
constexpr size_t CACHE_PRUNE_FROM = 200;
constexpr uint32_t MAX_SENDS = 5;
constexpr auto PING_INTERVAL = 45s;
constexpr uint32_t MISSED_PINGS_LIMIT = 5;

enum class lookup_state { waiting, from_cache, cancelled };

struct lookup {
  lookup_state state = lookup_state::waiting;
  uint32_t last_send = 0;
  uint32_t sends = 1;
  peersn_callback callback;
  scoped_timer cache_answer;
};

struct cached_super_node {
  ka_sockaddr address;
  uint32_t stored = 0;
};

struct super_nodes {
  std::map<std::pair<ptl_peer_id, uint64_t>, lookup> lookups;
  std::map<ptl_peer_id, cached_super_node> cache;
  scoped_timer retry_timer;
  scoped_timer cache_timer;

  std::optional<own_super_node> own;
  scoped_timer ping_timer;
  std::set<std::pair<uint32_t, uint16_t>> server_addresses;  // where the server's name has led
};

super_nodes& nodes() {
  static super_nodes& state = *new super_nodes;
  return state;
}

void send_to_server(std::span<const uint8_t> command) {
  const ptl_servers& servers = ptl_get_servers();
  ptl_udp_sendto_by_domain(command, servers.super_node_host, servers.super_node_port,
                           [](result code, ka_sockaddr server) {
                             if (code == SUCCESS)
                               nodes().server_addresses.emplace(server.address, server.port);
                           });
}

void send_get_mysn(const std::optional<ptl_peer_id>& exclude) {
  send_to_server(ptl_build_get_mysn_cmd(ptl_own_peer_id(), exclude));
}

void send_ping_sn() {
  if (nodes().own) ptl_udp_sendto(ptl_build_ping_sn_cmd(ptl_own_peer_id()), nodes().own->address);
}

// Forgets the own super node and asks the server for another than it.
void replace_own_super_node() {
  super_nodes& state = nodes();
  const ptl_peer_id gone = state.own->id;
  state.ping_timer.cancel();
  state.own.reset();
  send_get_mysn(gone);
}

void on_ping_timer() {
  super_nodes& state = nodes();
  if (!state.own) return;
  if (++state.own->missed >= MISSED_PINGS_LIMIT) return replace_own_super_node();
  send_ping_sn();
}

bool is_fresh(const ptl_peer_id& peer) {
  const auto it = nodes().cache.find(peer);
  return it != nodes().cache.end() && ka_monotonic_ms() - it->second.stored < CACHE_LIFE_MS;
}

void finish(std::map<std::pair<ptl_peer_id, uint64_t>, lookup>::iterator it, result code, ka_sockaddr at) {
  peersn_callback callback = std::move(it->second.callback);
  nodes().lookups.erase(it);
  callback(code, at);
}

void answer_from_cache(const std::pair<ptl_peer_id, uint64_t>& key) {
  const auto it = nodes().lookups.find(key);
  if (it == nodes().lookups.end()) return;
  if (it->second.state == lookup_state::cancelled) return finish(it, CANCELLED, {});
  if (is_fresh(key.first)) return finish(it, SUCCESS, nodes().cache[key.first].address);
  it->second.state = lookup_state::waiting;
  send_to_server(ptl_build_get_peersn_cmd(key.first));
}

void on_retry_timer() {
  auto& lookups = nodes().lookups;
  for (auto it = lookups.begin(); it != lookups.end();) {
    const auto current = it++;
    lookup& pending = current->second;
    if (pending.state == lookup_state::cancelled) {
      finish(current, CANCELLED, {});
    } else if (pending.state == lookup_state::waiting &&
               std::chrono::milliseconds{ka_monotonic_ms() - pending.last_send} >= RETRY_INTERVAL) {
      if (pending.sends >= MAX_SENDS) {
        finish(current, FAILURE, {});
        continue;
      }
      ++pending.sends;
      pending.last_send = ka_monotonic_ms();
      send_to_server(ptl_build_get_peersn_cmd(current->first.first));
    }
  }
}

void on_cache_timer() {
  auto& cache = nodes().cache;
  if (cache.size() < CACHE_PRUNE_FROM) return;
  std::erase_if(cache,
                [](const auto& entry) { return ka_monotonic_ms() - entry.second.stored >= CACHE_LIFE_MS; });
}

}  // namespace

result ptl_start_intranet_manager() {
  nodes().own.reset();
  nodes().server_addresses.clear();
  send_get_mysn(std::nullopt);
  return SUCCESS;
}

void ptl_stop_intranet_manager() {
  super_nodes& state = nodes();
  if (state.own) ptl_udp_sendto(ptl_build_nn2sn_logout_cmd(ptl_own_peer_id()), state.own->address);
  state.ping_timer.cancel();
  state.own.reset();
}

std::optional<own_super_node> ptl_get_own_super_node() {
  return nodes().own;
}

bool ptl_is_own_super_node(ka_sockaddr sender) {
  return nodes().own && nodes().own->address == sender;
}

bool ptl_is_super_node_server(ka_sockaddr sender) {
  return nodes().server_addresses.contains({sender.address, sender.port});
}

result ptl_init_get_peersn() {
  super_nodes& state = nodes();
  state.retry_timer.start_repeating(RETRY_INTERVAL, on_retry_timer);
  state.cache_timer.start_repeating(CACHE_INTERVAL, on_cache_timer);
  return SUCCESS;
}

void ptl_uninit_get_peersn() {
  super_nodes& state = nodes();
  state.retry_timer.cancel();
  state.cache_timer.cancel();
  while (!state.lookups.empty()) finish(state.lookups.begin(), CANCELLED, {});
  state.cache.clear();
}

result ptl_get_peersn(const ptl_peer_id& peer, uint64_t key, peersn_callback callback) {
  const auto [it, added] = nodes().lookups.try_emplace({peer, key});
  if (!added) return FAILURE;
  lookup& pending = it->second;
  pending.last_send = ka_monotonic_ms();
  pending.callback = std::move(callback);
  if (is_fresh(peer)) {
    pending.state = lookup_state::from_cache;
    pending.cache_answer.start_once(IMMEDIATELY, [peer, key] { answer_from_cache({peer, key}); });
    return SUCCESS;
  }
  send_to_server(ptl_build_get_peersn_cmd(peer));
  return SUCCESS;
}

void ptl_cancel_get_peersn(const ptl_peer_id& peer, uint64_t key) {
  if (const auto it = nodes().lookups.find({peer, key}); it != nodes().lookups.end()) {
    it->second.state = lookup_state::cancelled;
  }
}

bool ptl_is_peersn_in_cache(const ptl_peer_id& peer) {
  return is_fresh(peer);
}

result ptl_handle_get_peersn_resp(std::span<const uint8_t> command) {
  get_peersn_resp_cmd answer;
  DRAVEX_TRY(ptl_extract_get_peersn_resp_cmd(command, answer));
  auto& lookups = nodes().lookups;
  const auto it = lookups.lower_bound({answer.wanted, 0});
  if (it == lookups.end() || it->first.first != answer.wanted) return SUCCESS;
  const ka_sockaddr super_node{.port = ka_htons(answer.port), .address = answer.address};
  const bool found = answer.result_value == PTL_FOUND;
  const result code = it->second.state == lookup_state::cancelled ? CANCELLED
                      : found                                     ? SUCCESS
                                                                  : PTL_ERR_PEER_NOT_KNOWN;
  finish(it, code, super_node);
  // A not-found answer carries no super node; cached, it would be served later as one.
  if (found) nodes().cache[answer.wanted] = {.address = super_node, .stored = ka_monotonic_ms()};
  return SUCCESS;
}

result ptl_handle_get_mysn_resp(std::span<const uint8_t> command) {
  get_mysn_resp_cmd answer;
  DRAVEX_TRY(ptl_extract_get_mysn_resp_cmd(command, answer));
  super_nodes& state = nodes();
  if (answer.result_value != PTL_FOUND || answer.count == 0 || state.own) return SUCCESS;
  state.own = own_super_node{.id = answer.super_node,
                             .address = {.port = ka_htons(answer.port), .address = answer.address},
                             .missed = 1};
  send_ping_sn();
  state.ping_timer.start_repeating(PING_INTERVAL, on_ping_timer);
  return SUCCESS;
}

result ptl_handle_ping_sn_resp(std::span<const uint8_t> command) {
  ping_sn_resp_cmd answer;
  DRAVEX_TRY(ptl_extract_ping_sn_resp_cmd(command, answer));
  if (nodes().own && nodes().own->id == answer.super_node) nodes().own->missed = 0;
  return SUCCESS;
}

result ptl_handle_sn2nn_logout(std::span<const uint8_t> command) {
  sn2nn_logout_cmd notice;
  DRAVEX_TRY(ptl_extract_sn2nn_logout_cmd(command, notice));
  if (nodes().own) replace_own_super_node();
  return SUCCESS;
}

}  // namespace dravex
