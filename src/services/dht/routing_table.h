// The routing table of a node network: the bucket tree under the own identifier, the pings that verify
// nodes, the searches that fill empty buckets, and the node file that carries the identifier and the nearest
// nodes over a restart. One for each kind while its manager lives. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <span>
#include <vector>

#include "services/dht/find_node.h"
#include "services/dht/k_bucket.h"

namespace dravex {

enum class routing_state : uint32_t { STARTING = 0, SEARCHING_SELF = 1, READY = 2 };

struct routing_table {
  dk_kind kind = dk_kind::DHT;
  bucket_params params;  // holds the own identifier
  std::unique_ptr<k_bucket> root;
  std::deque<node_to_ask> pending_pings;
  uint32_t ticks = 0;
  uint32_t root_attempts = 0;
  std::list<std::unique_ptr<find_node_handler>> searches;
  routing_state state = routing_state::STARTING;
};

// Loads the node file, or makes the own identifier, and pings the nodes it knows. FAILURE when the kind has
// one.
result dk_routing_table_create(dk_kind kind);
// Saves the node file first; the save goes on without the table.
void dk_routing_table_destory(dk_kind kind);
[[nodiscard]] routing_table* rt_ptr(dk_kind kind);

// One maintenance tick.
void rt_update(routing_table& table);

// DK_ERR_NO_ROUTING_TABLE without table. Once the table is ready, only a forced ping goes out.
result rt_ping_node(dk_kind kind, uint32_t ip, uint16_t port, uint8_t version, bool forced);
// A node that asked us something enters the table only by answering a ping of ours, which this queues.
result rt_prove_node(dk_kind kind, uint32_t ip, uint16_t port, uint8_t version);
// The node is lost when it cannot be added.
result rt_add_rout_node(dk_kind kind, k_node node);
[[nodiscard]] std::vector<const k_node*> rt_get_nearest_nodes(dk_kind kind, std::span<const uint8_t> id,
                                                              uint32_t count);
[[nodiscard]] bool rt_is_ready(dk_kind kind);
// Null without table.
[[nodiscard]] const k_distance* rt_get_local_id(dk_kind kind);

// Hands the node file to the file workers.
void rt_save_to_cfg(const routing_table& table);

// Sends every pending ping; the first refusal ends the pass.
void ph_update(routing_table& table);
result ph_ping_dht_boot_host();

}  // namespace dravex
