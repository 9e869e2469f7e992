// A routing table's life: its node file, its pings and the searches that fill its buckets.
#include "services/dht/routing_table.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/os/file.h"
#include "services/dht/dk_protocol.h"
#include "services/dht/node_file.h"
#include "services/dht/node_file_save.h"

namespace dravex {
namespace {

constexpr size_t NODE_FILE_LIMIT = 1 << 20;

std::array<std::unique_ptr<routing_table>, DK_KINDS> g_tables;

result rt_load_from_cfg(routing_table& table) {
  const std::string& path = *dk_kind_settings(table.kind).cfg_path;
  std::vector<uint8_t> content;
  if (const std::vector<uint8_t>* unsaved = dk_unsaved_node_file(table.kind, path)) {
    content = *unsaved;
  } else if (file_handle file; ka_open_ex(path, open_mode::CREATE, file) == SUCCESS) {
    ignore_result(ka_read_file(path, NODE_FILE_LIMIT, content));
  }
  const node_file stored = read_node_file(content, table.kind);
  // The identifier is taken once: nodes already in the tree lie by their distance to it.
  if (table.params.own_id.empty()) {
    if (!stored.own_id.empty()) {
      table.params.own_id = k_distance{stored.own_id};
    } else {
      std::vector<uint8_t> id(dk_kind_settings(table.kind).id_length);
      DRAVEX_TRY(k_node_generate_id(id));
      table.params.own_id = k_distance{id};
    }
  }
  for (const node_file_entry& entry : stored.entries) {
    DRAVEX_TRY(rt_ping_node(table.kind, entry.ip, entry.port, entry.version, true));
  }
  return SUCCESS;
}

void rt_handle_root_node(routing_table& table) {
  const dk_setting& setting = dk_settings();
  if (table.ticks % setting.root_node_interval != 0) return;
  if (table.state != routing_state::STARTING) {
    rt_save_to_cfg(table);
    return;
  }
  if (table.root_attempts >= setting.ping_root_node_max_times) return;
  ignore_result(rt_load_from_cfg(table));
  if (table.kind == dk_kind::DHT) ignore_result(ph_ping_dht_boot_host());
  ++table.root_attempts;
}

void rt_find_myself(routing_table& table) {
  auto search = std::make_unique<find_node_handler>(table.kind, ROUTING_SEARCH_TYPE);
  if (search->init(table.params.own_id.bytes()) == SUCCESS) table.searches.push_back(std::move(search));
}

void rt_update_ping_handler(routing_table& table) {
  if (table.ticks % dk_settings().ping_tick_cycle == 0) {
    std::vector<k_node> old_nodes;
    kb_get_old_node_list(*table.root, old_nodes);
    for (const k_node& node : old_nodes) {
      if (rt_ping_node(table.kind, node.ip, node.port, node.version, true) != SUCCESS) break;
    }
  }
  ph_update(table);
}

bool rt_is_target_exist(const routing_table& table, const k_distance& target) {
  return std::ranges::any_of(table.searches,
                             [&target](const auto& search) { return search->target() == target; });
}

void rt_add_find_node_list(routing_table& table) {
  const dk_setting& setting = dk_settings();
  if (table.ticks % setting.find_empty_bucket_cycle != setting.find_empty_bucket_cycle / 2) return;
  if (table.searches.size() >= setting.empty_bucket_find_node_max_num) return;
  auto wanted = static_cast<uint32_t>(setting.empty_bucket_find_node_max_num - table.searches.size());
  std::vector<k_bucket*> leaves;
  kb_get_bucket_list(*table.root, wanted, true, leaves);
  for (const k_bucket* leaf : leaves) {
    k_distance target;
    if (kb_get_bucket_find_node_id(*leaf, target) != SUCCESS || rt_is_target_exist(table, target)) continue;
    auto search = std::make_unique<find_node_handler>(table.kind, ROUTING_SEARCH_TYPE);
    if (search->init({}) != SUCCESS) continue;
    search->set_target(target);
    table.searches.push_back(std::move(search));
  }
}

std::vector<uint8_t> ping_packet(const routing_table& table, const node_to_ask& node) {
  std::vector<uint8_t> packet;
  if (table.kind == dk_kind::DHT) {
    uint32_t request_id = 0;
    ignore_result(dht_build_ping(dht_new_transaction(request_id), dht_own_id(), packet));
  } else {
    ignore_result(kad_build_ping(kad_own_details(), node.version,
                                 node.by_hello || table.state == routing_state::READY, packet));
  }
  return packet;
}

// An address named many times is pinged once, and the list is bounded. The once is a hello when any of
// the namings asked for one: a node that only proves itself by answering must not be left a bootstrap
// request, which a node of ours does not answer.
result queue_ping(routing_table& table, node_to_ask node) {
  const auto waiting = std::ranges::find_if(table.pending_pings, [&](const node_to_ask& queued) {
    return queued.ip == node.ip && queued.port == node.port;
  });
  if (waiting != table.pending_pings.end()) {
    waiting->by_hello = waiting->by_hello || node.by_hello;
    return SUCCESS;
  }
  if (table.pending_pings.size() > dk_settings().max_wait_ping_num) return SUCCESS;
  table.pending_pings.push_back(node);
  return SUCCESS;
}

}  // namespace

result dk_routing_table_create(dk_kind kind) {
  if (kind_index(kind) >= DK_KINDS || g_tables[kind_index(kind)]) return FAILURE;
  const dk_setting& setting = dk_settings();
  const dk_kind_setting values = dk_kind_settings(kind);
  auto table = std::make_unique<routing_table>();
  table->kind = kind;
  table->params = {.max_level = values.max_level,
                   .min_level = values.min_level,
                   .k = values.bucket_k,
                   .split_distance = setting.can_split_max_distance,
                   .kind = kind};
  table->root = make_root_bucket(table->params);
  routing_table& made = *table;
  g_tables[kind_index(kind)] = std::move(table);
  rt_handle_root_node(made);
  if (made.params.own_id.empty()) {
    g_tables[kind_index(kind)].reset();
    return FAILURE;
  }
  rt_update(made);
  return SUCCESS;
}

void dk_routing_table_destory(dk_kind kind) {
  std::unique_ptr<routing_table> table = std::move(g_tables[kind_index(kind)]);
  if (!table) return;
  rt_save_to_cfg(*table);
  table->searches.clear();
}

routing_table* rt_ptr(dk_kind kind) {
  return kind_index(kind) < DK_KINDS ? g_tables[kind_index(kind)].get() : nullptr;
}

void rt_update(routing_table& table) {
  const dk_setting& setting = dk_settings();
  const size_t count = kb_get_node_num(*table.root);
  ++table.ticks;
  if (table.state == routing_state::STARTING && count > setting.min_node_num &&
      count < setting.avg_node_num) {
    rt_find_myself(table);
    table.state = routing_state::SEARCHING_SELF;
  }
  rt_handle_root_node(table);
  rt_update_ping_handler(table);
  if (count >= setting.avg_node_num) {
    table.state = routing_state::READY;
  } else if (count > setting.min_node_num) {
    rt_add_find_node_list(table);
  }
  for (const auto& search : table.searches) search->update();
  std::erase_if(table.searches,
                [](const auto& search) { return search->status() == search_status::FINISHED; });
}

result rt_ping_node(dk_kind kind, uint32_t ip, uint16_t port, uint8_t version, bool forced) {
  routing_table* table = rt_ptr(kind);
  if (table == nullptr) return DK_ERR_NO_ROUTING_TABLE;
  if (!forced && table->state == routing_state::READY) return SUCCESS;
  return queue_ping(*table, {.ip = ip, .port = port, .version = version});
}

result rt_prove_node(dk_kind kind, uint32_t ip, uint16_t port, uint8_t version) {
  routing_table* table = rt_ptr(kind);
  if (table == nullptr) return DK_ERR_NO_ROUTING_TABLE;
  return queue_ping(*table, {.ip = ip, .port = port, .version = version, .by_hello = true});
}

result rt_add_rout_node(dk_kind kind, k_node node) {
  routing_table* table = rt_ptr(kind);
  if (table == nullptr) return DK_ERR_NO_ROUTING_TABLE;
  return kb_add_node(*table->root, std::move(node));
}

std::vector<const k_node*> rt_get_nearest_nodes(dk_kind kind, std::span<const uint8_t> id, uint32_t count) {
  std::vector<const k_node*> found;
  const routing_table* table = rt_ptr(kind);
  k_distance distance;
  if (table == nullptr || k_distance_xor(k_distance{id}, table->params.own_id, distance) != SUCCESS)
    return found;
  kb_get_nearst_node_by_key(*table->root, distance, found, count);
  return found;
}

bool rt_is_ready(dk_kind kind) {
  const routing_table* table = rt_ptr(kind);
  return table != nullptr && table->state == routing_state::READY;
}

const k_distance* rt_get_local_id(dk_kind kind) {
  const routing_table* table = rt_ptr(kind);
  return table != nullptr && !table->params.own_id.empty() ? &table->params.own_id : nullptr;
}

void rt_save_to_cfg(const routing_table& table) {
  const dk_kind_setting values = dk_kind_settings(table.kind);
  std::vector<const k_node*> nearest;
  uint32_t count = values.peer_save_num;
  kb_get_nearst_node_by_key(*table.root, k_distance::zeros(table.params.own_id.bit_count()), nearest, count);
  node_file stored{.own_id = {table.params.own_id.bytes().begin(), table.params.own_id.bytes().end()}};
  for (const k_node* node : nearest)
    stored.entries.push_back({.ip = node->ip, .port = node->port, .version = node->version});
  dk_save_node_file(table.kind, *values.cfg_path, write_node_file(table.kind, stored));
}

void ph_update(routing_table& table) {
  while (!table.pending_pings.empty()) {
    const node_to_ask& node = table.pending_pings.front();
    std::vector<uint8_t> packet = ping_packet(table, node);
    if (packet.empty()) return;
    if (sh_send_packet(table.kind, node.ip, node.port, std::move(packet)) != SUCCESS) return;
    table.pending_pings.pop_front();
  }
}

result ph_ping_dht_boot_host() {
  const std::string_view text = std::string_view{dk_settings().dht_boot_host}.substr(0, DK_BOOT_HOST_FIELD);
  size_t at = 0;
  while (at < text.size()) {
    const size_t colon = text.find(':', at);
    if (colon == std::string_view::npos) return SUCCESS;
    const size_t end = std::min(text.find(';', colon), text.size());
    const std::string_view host = text.substr(at, colon - at);
    const std::string_view digits = text.substr(colon + 1, end - colon - 1);
    uint16_t port = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc{} || stop != digits.data() + digits.size()) return INVALID_ARGUMENT;
    std::vector<uint8_t> packet;
    uint32_t request_id = 0;
    if (dht_build_ping(dht_new_transaction(request_id), dht_own_id(), packet) != SUCCESS) return SUCCESS;
    DRAVEX_TRY(sh_send_packet_by_domain(dk_kind::DHT, host, port, std::move(packet)));
    at = end + 1;
  }
  return SUCCESS;
}

}  // namespace dravex
