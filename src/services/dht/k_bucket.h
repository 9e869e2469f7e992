// The binary tree of buckets that holds a routing table's nodes by their distance to the own identifier.
// A bucket's prefix starts with one bit 0; each further bit is a distance bit on the way from the root.
// Core thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "services/dht/dk_setting.h"
#include "services/dht/k_distance.h"

namespace dravex {

// Shared by every bucket of one table.
struct bucket_params {
  uint32_t max_level = 0;
  uint32_t min_level = 0;
  uint32_t k = 0;
  uint64_t split_distance = 0;
  dk_kind kind = dk_kind::DHT;
  k_distance own_id;
};

struct k_bucket {
  k_bucket* parent = nullptr;
  std::array<std::unique_ptr<k_bucket>, 2> children;
  std::list<k_node> nodes;  // oldest first
  k_distance prefix;
  const bucket_params* params = nullptr;

  [[nodiscard]] bool is_leaf() const { return children[0] == nullptr; }
};

[[nodiscard]] std::unique_ptr<k_bucket> make_root_bucket(const bucket_params& params);

[[nodiscard]] k_bucket& kb_find_bucket_by_key(k_bucket& bucket, const k_distance& distance);

// Adds or refreshes a node, splitting its leaf when that is allowed. FAILURE when its leaf is full and may
// not split; INVALID_ARGUMENT for an identifier of another size. The node is lost on failure.
result kb_add_node(k_bucket& root, k_node node);
result kb_split(k_bucket& bucket);

// Removes the first node whose identifier agrees with `id` from its second byte on.
bool kb_leaf_delete_node(k_bucket& leaf, const k_distance& id);

// At most one old node of each leaf, whose abandoned oldest nodes are dropped on the way.
void kb_get_old_node_list(k_bucket& bucket, std::vector<k_node>& old_nodes);

// Up to `count` leaves that are empty, or not, depth first with child 0 first.
void kb_get_bucket_list(k_bucket& bucket, uint32_t& count, bool want_empty, std::vector<k_bucket*>& leaves);

// An identifier whose distance falls into this empty leaf, made from a node of its sibling; FAILURE at the
// root or with a sibling that has no node.
result kb_get_bucket_find_node_id(const k_bucket& bucket, k_distance& target);

// Up to `count` nodes, those of the leaf nearest to the distance first.
void kb_get_nearst_node_by_key(const k_bucket& bucket, const k_distance& distance,
                               std::vector<const k_node*>& found, uint32_t& count);

[[nodiscard]] size_t kb_get_node_num(const k_bucket& bucket);

}  // namespace dravex
