// The search that walks a node network towards a target.
#include "services/dht/find_node.h"

#include <algorithm>

#include "services/dht/dk_protocol.h"
#include "services/dht/routing_table.h"

namespace dravex {
namespace {

// Improvements between two moves of the window; the reference follows at twice the period.
uint32_t filter_cycle() {
  return dk_settings().filter_cycle;
}

}  // namespace

find_node_handler::~find_node_handler() {
  uninit();
}

result find_node_handler::init(std::span<const uint8_t> target) {
  uninit();
  forget_progress();
  target_ = k_distance{target};
  status_ = search_status::SEEDING;
  return SUCCESS;
}

void find_node_handler::uninit() {
  if (status_ == search_status::FINISHED) return;
  status_ = search_status::FINISHED;
  target_ = {};
  forget_progress();
  sh_clear_resp_handler(kind_, *this);
}

void find_node_handler::forget_progress() {
  to_ask_.clear();
  known_.clear();
  reference_.reset();
  window_.reset();
  improvements_ = 0;
  answers_ = 0;
  idle_ticks_ = 0;
}

void find_node_handler::update() {
  if (status_ == search_status::SEEDING) {
    seed_from_routing_table();
    if (answers_ >= dk_settings().find_node_from_rt_low_limit || rt_is_ready(kind_))
      status_ = search_status::ASKING;
  }
  if (status_ != search_status::FINISHED) find();
}

void find_node_handler::seed_from_routing_table() {
  if (target_.empty()) return;
  for (const k_node* node :
       rt_get_nearest_nodes(kind_, target_.bytes(), dk_kind_settings(kind_).nearest_node_max_num)) {
    add_node(node->ip, node->port, node->version, node->id.bytes());
  }
}

void find_node_handler::find() {
  const dk_setting& setting = dk_settings();
  if (++idle_ticks_ > setting.find_node_idle_count) return uninit();
  if (to_ask_.empty()) return;
  idle_ticks_ = 0;
  const size_t batch = std::min<size_t>(to_ask_.size(), setting.once_find_node_num);
  for (size_t sent = 0; sent < batch; ++sent) {
    node_to_ask node = to_ask_.front();
    std::vector<uint8_t> packet;
    uint32_t request_id = 0;
    if (build_query(node, packet, request_id) != SUCCESS) {
      to_ask_.pop_front();  // a node that no query can be built for would block the list for good
      return;
    }
    const result code = sh_send_packet(kind_, node.ip, node.port, std::move(packet), this, request_id);
    if (code == DK_ERR_REQUEST_ID_TAKEN) return uninit();
    if (code != SUCCESS) return;
    to_ask_.pop_front();
  }
}

result find_node_handler::build_query(const node_to_ask& node, std::vector<uint8_t>& packet,
                                      uint32_t& request_id) {
  if (kind_ == dk_kind::DHT) {
    if (target_.bytes().size() != DHT_ID_LENGTH) return INVALID_ARGUMENT;
    dht_id target{};
    std::ranges::copy(target_.bytes(), target.begin());
    const std::string transaction = dht_new_transaction(request_id);
    return dht_build_find_node(transaction, dht_own_id(), target, packet);
  }
  if (!node.id) return DK_ERR_INVALID_NODE_ID;
  if (target_.bytes().size() != KAD_ID_LENGTH) return INVALID_ARGUMENT;
  kad_id target{};
  std::ranges::copy(target_.bytes(), target.begin());
  request_id = kad_node_request_id(target);
  return kad_build_find_node(node.version, search_type_, target, *node.id, packet);
}

void find_node_handler::add_node(uint32_t ip, uint16_t port, uint8_t version, std::span<const uint8_t> id) {
  const uint64_t key = uint64_t{ip} << 16U | port;
  if (known_.contains(key)) return;
  node_to_ask node{.ip = ip, .port = port};
  if (kind_ == dk_kind::KAD) {
    if (!id.empty() && id.size() != KAD_ID_LENGTH) return;
    if (id.size() == KAD_ID_LENGTH) {
      node.id.emplace();
      std::ranges::copy(id, node.id->begin());
    }
    node.version = version;
  }
  to_ask_.push_back(node);
  known_.insert(key);
}

void find_node_handler::learn_node(uint32_t ip, uint16_t port, uint8_t version, std::span<const uint8_t> id) {
  if (known_.size() > dk_settings().find_node_max_num) return;
  idle_ticks_ = 0;
  k_distance distance;
  if (k_distance_xor(k_distance{id}, target_, distance) != SUCCESS) return;
  if (!reference_) {
    add_node(ip, port, version, id);
    reference_ = distance;
    return;
  }
  int order = 0;
  if (k_distance_compare(distance, *reference_, order) != SUCCESS) return;
  if (answers_ > dk_kind_settings(kind_).node_filter_low_limit && order > 0) return;
  add_node(ip, port, version, id);
  if (order >= 0) return;
  ++improvements_;
  if (improvements_ % (2 * filter_cycle()) == 0 && window_) reference_ = window_;
  if (improvements_ % filter_cycle() == 0) window_ = distance;
}

void find_node_handler::record_answer(uint32_t ip, uint16_t port) {
  answers_ += static_cast<uint32_t>(std::erase_if(
      to_ask_, [ip, port](const node_to_ask& node) { return node.ip == ip && node.port == port; }));
}

void find_node_handler::handle_dht_nodes(uint32_t ip, uint16_t port, const dht_reply& reply) {
  if (!reply.nodes) return;
  const std::span<const uint8_t> nodes = bytes_of(*reply.nodes);
  for (size_t at = 0; at + DHT_NODE_INFO_LENGTH <= nodes.size(); at += DHT_NODE_INFO_LENGTH) {
    const std::span<const uint8_t> entry = nodes.subspan(at, DHT_NODE_INFO_LENGTH);
    const dht_peer_info peer = dht_read_peer_info(entry.subspan<DHT_ID_LENGTH, DHT_PEER_INFO_LENGTH>());
    ignore_result(rt_ping_node(dk_kind::DHT, peer.ip, peer.port, 0, false));
    learn_node(peer.ip, peer.port, 0, entry.first(DHT_ID_LENGTH));
  }
  record_answer(ip, port);
}

void find_node_handler::on_dht_reply(uint32_t ip, uint16_t port, const dht_reply& reply) {
  handle_dht_nodes(ip, port, reply);
}

void find_node_handler::on_kad_contacts(uint32_t ip, uint16_t port, uint8_t /*flag*/,
                                        std::span<const kad_contact> contacts) {
  for (const kad_contact& contact : contacts)
    learn_node(contact.ip, contact.udp_port, contact.version, contact.id);
  record_answer(ip, port);
}

}  // namespace dravex
