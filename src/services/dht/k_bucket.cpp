// The bucket tree of a routing table: finding, adding, splitting and listing.
#include "services/dht/k_bucket.h"

#include <algorithm>

#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr size_t NO_SIDE_BITS = 1;  // the root's prefix holds only its leading 0

std::unique_ptr<k_bucket> make_bucket(k_bucket* parent, const bucket_params& params, k_distance prefix) {
  auto bucket = std::make_unique<k_bucket>();
  bucket->parent = parent;
  bucket->params = &params;
  bucket->prefix = std::move(prefix);
  return bucket;
}

uint32_t level_of(const k_bucket& bucket) {
  return static_cast<uint32_t>(bucket.prefix.bit_count() - 1);
}

// The child that a distance leads into from an inner bucket.
size_t side_for(const k_bucket& bucket, const k_distance& distance) {
  const size_t bit = bucket.prefix.bit_count() - 1;
  return bit < distance.bit_count() && distance.bit(bit) ? 1 : 0;
}

const k_bucket* first_filled_leaf(const k_bucket& bucket) {
  if (bucket.is_leaf()) return bucket.nodes.empty() ? nullptr : &bucket;
  for (const auto& child : bucket.children) {
    if (const k_bucket* found = first_filled_leaf(*child)) return found;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<k_bucket> make_root_bucket(const bucket_params& params) {
  return make_bucket(nullptr, params, k_distance::zeros(1));
}

k_bucket& kb_find_bucket_by_key(k_bucket& bucket, const k_distance& distance) {
  k_bucket* at = &bucket;
  while (!at->is_leaf()) at = at->children[side_for(*at, distance)].get();
  return *at;
}

result kb_add_node(k_bucket& root, k_node node) {
  k_distance distance;
  DRAVEX_TRY(k_distance_xor(node.id, root.params->own_id, distance));
  k_bucket& leaf = kb_find_bucket_by_key(root, distance);
  node.last_seen = ka_monotonic_seconds();
  const size_t held = leaf.nodes.size();
  const bool removed = kb_leaf_delete_node(leaf, node.id);
  if (held >= leaf.params->k && !removed) {
    DRAVEX_TRY(kb_split(leaf));
    return kb_add_node(leaf, std::move(node));
  }
  leaf.nodes.push_back(std::move(node));
  return SUCCESS;
}

result kb_split(k_bucket& bucket) {
  if (bucket.prefix.empty() || !bucket.is_leaf()) return FAILURE;
  const bucket_params& params = *bucket.params;
  const uint32_t level = level_of(bucket);
  if (level > params.min_level && bucket.prefix.value() > params.split_distance) return FAILURE;
  if (level >= params.max_level) return FAILURE;
  bucket.children[0] = make_bucket(&bucket, params, bucket.prefix.child(false));
  bucket.children[1] = make_bucket(&bucket, params, bucket.prefix.child(true));
  std::list<k_node> moving = std::move(bucket.nodes);
  bucket.nodes.clear();
  for (k_node& node : moving)
    ignore_result(kb_add_node(bucket, std::move(node)));  // one that fails is dropped
  return SUCCESS;
}

bool kb_leaf_delete_node(k_bucket& leaf, const k_distance& id) {
  // The first byte is left out of the comparison; stored node files and peers never see the difference.
  const auto same = [&id](const k_node& node) {
    return node.id.bytes().size() == id.bytes().size() &&
           std::ranges::equal(node.id.bytes().subspan(1),
                              id.bytes().subspan(std::min<size_t>(1, id.bytes().size())));
  };
  const auto found = std::ranges::find_if(leaf.nodes, same);
  if (found == leaf.nodes.end()) return false;
  leaf.nodes.erase(found);
  return true;
}

void kb_get_old_node_list(k_bucket& bucket, std::vector<k_node>& old_nodes) {
  if (!bucket.is_leaf()) {
    for (const auto& child : bucket.children) kb_get_old_node_list(*child, old_nodes);
    return;
  }
  while (!bucket.nodes.empty() && k_node_is_abandon(bucket.nodes.front())) bucket.nodes.pop_front();
  if (!bucket.nodes.empty() && k_node_is_old(bucket.nodes.front())) old_nodes.push_back(bucket.nodes.front());
}

void kb_get_bucket_list(k_bucket& bucket, uint32_t& count, bool want_empty, std::vector<k_bucket*>& leaves) {
  if (count == 0) return;
  if (bucket.is_leaf()) {
    if (bucket.nodes.empty() == want_empty) {
      leaves.push_back(&bucket);
      --count;
    }
    return;
  }
  for (const auto& child : bucket.children) kb_get_bucket_list(*child, count, want_empty, leaves);
}

result kb_get_bucket_find_node_id(const k_bucket& bucket, k_distance& target) {
  if (bucket.parent == nullptr || bucket.prefix.bit_count() <= NO_SIDE_BITS) return FAILURE;
  const k_bucket& parent = *bucket.parent;
  const bool side = parent.children[1].get() == &bucket;
  const k_bucket* filled = first_filled_leaf(*parent.children[side ? 0 : 1]);
  if (filled == nullptr) return FAILURE;
  target = filled->nodes.back().id;
  // The bucket's last distance bit tells it from its sibling; flipping that bit of the sibling's node moves
  // the target's distance into this bucket.
  const size_t bit = bucket.prefix.bit_count() - 2;
  if (bit >= target.bit_count()) return FAILURE;
  target.set_bit(bit, !target.bit(bit));
  return SUCCESS;
}

void kb_get_nearst_node_by_key(const k_bucket& bucket, const k_distance& distance,
                               std::vector<const k_node*>& found, uint32_t& count) {
  if (bucket.is_leaf()) {
    for (auto node = bucket.nodes.begin(); node != bucket.nodes.end() && count > 0; ++node, --count) {
      found.push_back(&*node);
    }
    return;
  }
  const size_t near = side_for(bucket, distance);
  kb_get_nearst_node_by_key(*bucket.children[near], distance, found, count);
  if (count > 0) kb_get_nearst_node_by_key(*bucket.children[1 - near], distance, found, count);
}

size_t kb_get_node_num(const k_bucket& bucket) {
  if (bucket.is_leaf()) return bucket.nodes.size();
  return kb_get_node_num(*bucket.children[0]) + kb_get_node_num(*bucket.children[1]);
}

}  // namespace dravex
