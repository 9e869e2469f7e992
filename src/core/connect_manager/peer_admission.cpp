// Admits peers: those that a network has named, and those that have connected to us.
#include <algorithm>
#include <utility>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/global_dispatch.h"
#include "core/connect_manager/lists.h"
#include "platform/bytes.h"
#include "platform/os/identity.h"
#include "platform/os/random.h"

namespace dravex {
namespace {

// The CDN manager names its peers by address only. All of them speak the new protocol.
constexpr std::string_view CDN_PEER_ID = "0000000000000000";

constexpr uint32_t MAX_CROSSING_RETRY_INTERVAL = 8;  // seconds

bool is_p2p_enabled() {
  return cm_setting().is_enable_peer_download && cm_setting().is_enable_p2p_download;
}

bool is_enabled(connect_type type) {
  const connect_manager_setting& setting = cm_setting();
  switch (type) {
    case connect_type::none: return false;
    case connect_type::same_nat: return setting.is_enable_p2p_same_nat;
    case connect_type::tcp: return setting.is_enable_p2p_tcp;
    case connect_type::udt: return setting.is_enable_p2p_udt;
    case connect_type::punch_hole: return setting.is_enable_punch_hole;
    case connect_type::udp_broker: return setting.is_enable_p2p_udp_broker;
    case connect_type::tcp_broker: return setting.is_enable_p2p_tcp_broker;
  }
  return true;
}

// The name is whatever tells apart the peers of one network at one endpoint.
std::string identity_of(const peer_source& peer, std::string_view name = {}) {
  return std::to_string(peer.address) + ':' + std::to_string(peer.tcp_port) + '/' + std::string{name};
}

result create_peer(resource_type type, const peer_source& peer, std::string identity, resource_ptr& created) {
  const auto create = kind_of(type).create_peer;
  if (!create) return NOT_IMPLEMENT;
  DRAVEX_TRY(create(peer, created));
  created->from = peer.from;
  created->level = peer.level;
  created->identity = std::move(identity);
  return SUCCESS;
}

// The idle peers stand by descending level, and in order of arrival within a level.
result admit(connect_manager& cm, resource_type type, const peer_source& peer, std::string_view name,
             result when_known) {
  const std::string identity = identity_of(peer, name);
  if (is_known(cm.peers, identity)) return when_known;
  resource_ptr created;
  DRAVEX_TRY(create_peer(type, peer, identity, created));
  const auto place = std::ranges::find_if(
      cm.peers.idle, [&](const resource_ptr& other) { return other->level < peer.level; });
  cm.peers.known.insert(identity);
  cm.peers.idle.insert(place, std::move(created));
  return SUCCESS;
}

bool is_same_peer(const resource& a, const resource& b) {
  const auto is_equal = kind_of(a.type).is_peer_res_equal;
  return a.type == b.type && is_equal && is_equal(a, b);
}

// Both ends may have called each other at once. A random pause keeps them from doing so again.
bool is_connected_already(const source_family& peers, const resource& peer) {
  for (const pipe_list* pipes : {&peers.connecting, &peers.working}) {
    for (const pipe_ptr& pipe : *pipes) {
      if (!is_same_peer(*pipe->source, peer)) continue;
      if (pipe->state == pipe_state::choked) {
        pipe->source->retry_interval = ka_rand() % (MAX_CROSSING_RETRY_INTERVAL + 1);
        return true;
      }
      if (pipe->state == pipe_state::downloading || pipe->state == pipe_state::failure) return true;
    }
  }
  return false;
}

// What we had been told about the peer is worth keeping, since its call does not say how to reach it.
void absorb_waiting_twins(connect_manager& cm, resource& peer) {
  for (resource_list* resources : {&cm.peers.idle, &cm.peers.candidate, &cm.peers.retry, &cm.peers.discard}) {
    const auto twin = std::ranges::find_if(
        *resources, [&](const resource_ptr& other) { return is_same_peer(*other, peer); });
    if (twin == resources->end()) continue;
    if (const auto copy_lack_info = kind_of(peer.type).copy_lack_info) {
      copy_lack_info(peer, **twin);
      peer.retry_limit = (*twin)->retry_limit;
    }
    cm_destroy_res(cm, *resources, twin);
  }
}

}  // namespace

result cm_add_active_peer_resource(connect_manager& cm, uint32_t file_index, const peer_source& peer) {
  if (peer.from == resource_from::high_speed_channel || peer.from == resource_from::partner_cdn) {
    return cm_add_cdn_peer_resource(cm, file_index, peer);
  }
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  if (!is_p2p_enabled() || !sub || sub->origin_only || !has_room_for_resource(*sub)) return SUCCESS;
  const auto get_connect_type = kind_of(resource_type::p2p).get_connect_type;
  if (get_connect_type && !is_enabled(get_connect_type(peer.capability))) return SUCCESS;
  if (peer.peer_id.empty()) return CM_ERR_PEER_KNOWN;
  return admit(*sub, resource_type::p2p, peer, peer.peer_id, CM_ERR_PEER_KNOWN);
}

result cm_add_cdn_peer_resource(connect_manager& cm, uint32_t file_index, peer_source peer) {
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  if (!is_p2p_enabled() || cm.origin_only || !cm_is_need_more_cdn_peer_res(cm, file_index)) return SUCCESS;
  cdn_list& cdn = sub->cdn;
  const std::string identity = identity_of(peer);
  if (std::ranges::any_of(cdn.resources,
                          [&](const resource_ptr& other) { return other->identity == identity; })) {
    return CM_ERR_PEER_KNOWN;
  }

  peer.level = TOP_RESOURCE_LEVEL;
  if (peer.from == resource_from::cdn_manager) {
    peer.peer_id = CDN_PEER_ID;
    peer.capability = CAPABILITY_INTRANET | CAPABILITY_NEW_P2P | CAPABILITY_CDN;
  }
  resource_ptr created;
  DRAVEX_TRY(create_peer(resource_type::p2p, peer, identity, created));
  resource& added = *cdn.resources.emplace_back(std::move(created));

  const bool connects = cdn.mode || peer.from == resource_from::partner_cdn ||
                        (peer.from == resource_from::high_speed_channel && cdn.high_speed_channel);
  return connects ? cm_create_single_cdn_pipe(*sub, added) : SUCCESS;
}

bool cm_is_need_more_cdn_peer_res(connect_manager& cm, uint32_t file_index) {
  const connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  return sub && sub->cdn.resources.size() - count_cdn_servers(*sub) < MAX_CDN_RESOURCES;
}

result cm_add_bt_resource(connect_manager& cm, const peer_source& peer) {
  if (!cm_setting().is_enable_bt_download || !has_room_for_resource(cm)) return SUCCESS;
  return admit(cm, resource_type::bt, peer, text_of(peer.content_id), CM_ERR_BT_PEER_KNOWN);
}

result cm_add_emule_resource(connect_manager& cm, const peer_source& peer) {
  if (!cm_is_global_need_more_res()) return SUCCESS;
  return admit(cm, resource_type::emule, peer, {}, CM_ERR_EMULE_PEER_KNOWN);
}

result cm_add_passive_peer(connect_manager& cm, uint32_t file_index, resource_ptr& peer, pipe_ptr& pipe) {
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  if (!is_p2p_enabled() || cm.origin_only || !sub || !has_room_for_resource(*sub)) {
    return CM_ERR_PASSIVE_PEER_REFUSED;
  }
  if (is_connected_already(sub->peers, *peer)) return CM_ERR_PASSIVE_PEER_CONNECTED;
  if (sub->detached.empty()) absorb_waiting_twins(*sub, *peer);

  pipe->source = peer.get();
  pipe->interface = &sub->interface;
  ++peer->pipe_count;
  sub->peers.in_use.push_back(std::move(peer));
  sub->peers.working.push_back(std::move(pipe));
  return SUCCESS;
}

}  // namespace dravex
