// Searches of a subtree by name key, data key or name pattern. Every walk climbs by parent links instead of
// recursing, so that a deep tree cannot exhaust the manager thread's small stack.
#include <algorithm>
#include <functional>
#include <string>

#include "control/tree_manager/tree_manager.h"
#include "control/tree_manager/tree_records.h"
#include "platform/bytes.h"
#include "platform/codecs/hashes.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

using node_test = std::function<bool(const trm_node&)>;

// Visits `first` and its following siblings below `top`, each before its own children, in list order.
// `descend` says whether a node's children are visited.
const trm_node* walk_forward(const trm_node& top, const trm_node* first, const node_test& test,
                             const node_test& descend) {
  const trm_node* node = first;
  while (node != nullptr) {
    if (test(*node)) return node;
    if (node->first_child != nullptr && descend(*node)) {
      node = node->first_child;
      continue;
    }
    while (node != &top && node->next == nullptr) node = node->parent;
    if (node == &top) return nullptr;
    node = node->next;
  }
  return nullptr;
}

// The mirror: from `first` backwards through its preceding siblings, children last to first.
const trm_node* walk_backward(const trm_node& top, const trm_node* first, const node_test& test,
                              const node_test& descend) {
  const trm_node* node = first;
  while (node != nullptr) {
    if (test(*node)) return node;
    if (node->last_child != nullptr && descend(*node)) {
      node = node->last_child;
      continue;
    }
    while (node != &top && node->prev == nullptr) node = node->parent;
    if (node == &top) return nullptr;
    node = node->prev;
  }
  return nullptr;
}

// The start node's own subtree, then each following sibling and its subtree, climbing until `top`.
const trm_node* walk_after(const trm_node& top, const trm_node& start, const node_test& test,
                           const node_test& descend) {
  if (const auto* found = walk_forward(start, start.first_child, test, descend)) return found;
  for (const trm_node* node = &start; node != &top && node != nullptr; node = node->parent) {
    for (const trm_node* sibling = node->next; sibling != nullptr; sibling = sibling->next) {
      if (test(*sibling)) return sibling;
      if (const auto* found = walk_forward(*sibling, sibling->first_child, test, descend)) return found;
    }
  }
  return nullptr;
}

const trm_node* walk_before(const trm_node& top, const trm_node& start, const node_test& test,
                            const node_test& descend) {
  for (const trm_node* node = &start; node != &top && node != nullptr; node = node->parent) {
    for (const trm_node* sibling = node->prev; sibling != nullptr; sibling = sibling->prev) {
      if (test(*sibling)) return sibling;
      if (const auto* found = walk_backward(*sibling, sibling->last_child, test, descend)) return found;
    }
  }
  return nullptr;
}

enum class search_kind { FIRST, NEXT, PREV };

struct search_walk {
  trm_tree& tree;
  const trm_node& top;
  const trm_node* start;
  search_kind kind;

  const trm_node* by_key(uint64_t key, uint64_t trm_node::*field) const {
    const node_test test = [&](const trm_node& node) { return node.*field == key; };
    const node_test always = [](const trm_node& /*node*/) { return true; };
    switch (kind) {
      case search_kind::FIRST: return walk_forward(top, top.first_child, test, always);
      case search_kind::NEXT: return walk_after(top, *start, test, always);
      case search_kind::PREV: return walk_before(top, *start, test, always);
    }
    return nullptr;
  }

  // Walking forward, a node whose name is long enough and does not match leads into its subtree; walking
  // backward, only a node with no such name does. Hosts' stored trees were searched this way.
  const trm_node* by_pattern(std::string_view pattern) const {
    const auto long_name = [&](const trm_node& node) {
      return node.name_length != 0 && node.name_length >= pattern.size();
    };
    const node_test test = [&](const trm_node& node) {
      if (!long_name(node)) return false;
      const auto name = trm_get_node_name(tree, node);
      return name && ka_stristr(*name, pattern) != std::string_view::npos;
    };
    const node_test forward_descend = long_name;
    const node_test backward_descend = [&](const trm_node& node) { return !long_name(node); };
    switch (kind) {
      case search_kind::FIRST: return walk_forward(top, top.first_child, test, forward_descend);
      case search_kind::NEXT: return walk_after(top, *start, test, forward_descend);
      case search_kind::PREV: return walk_before(top, *start, test, backward_descend);
    }
    return nullptr;
  }
};

// Only the first '*' counts: at the start it is dropped, elsewhere the pattern ends before it.
std::string trm_correct_input_name_string(std::span<const uint8_t> name) {
  std::string pattern{text_of(name.first(std::min(name.size(), MAX_NODE_NAME_LENGTH)))};
  pattern = pattern.substr(0, pattern.find('\0'));
  const size_t star = pattern.find('*');
  if (star == 0) return pattern.substr(1);
  return star == std::string::npos ? pattern : pattern.substr(0, star);
}

bool has_star(std::span<const uint8_t> name) {
  const std::string_view text = text_of(name);
  return text.substr(0, text.find('\0')).find('*') != std::string_view::npos;
}

bool is_below(const trm_node& node, const trm_node& top) {
  for (const trm_node* above = node.parent; above != nullptr; above = above->parent) {
    if (above == &top) return true;
  }
  return false;
}

result trm_find_node(uint32_t tree_id, uint32_t parent_id, const node_query& query, search_kind kind,
                     uint32_t start_id, uint32_t& found_id) {
  return guarded([&] {
    trm_tree* tree = trm_find_tree(tree_id);
    if (tree == nullptr) return INVALID_TREE_ID;
    const trm_node* top = find_node(*tree, parent_id);
    if (top == nullptr) return INVALID_PARENT_ID;
    const trm_node* start = nullptr;
    if (kind != search_kind::FIRST) {
      start = find_node(*tree, start_id);
      if (start == nullptr || !is_below(*start, *top)) return INVALID_CHILD;
    }
    const search_walk walk{.tree = *tree, .top = *top, .start = start, .kind = kind};

    const trm_node* found = nullptr;
    // Equal keys count as equal content: stored trees were searched without comparing bytes.
    if (!query.name.empty() && has_star(query.name)) {
      if (const uint64_t key = ka_generate_hash_from_size_crc_hashvalue(query.name); key != 0) {
        found = walk.by_key(key, &trm_node::name_key);
      }
    }
    if (found == nullptr && !query.data.empty()) {
      if (const uint64_t key = ka_generate_hash_from_size_crc_hashvalue(query.data); key != 0) {
        found = walk.by_key(key, &trm_node::data_key);
      }
    }
    if (found == nullptr && !query.name.empty()) {
      if (const std::string pattern = trm_correct_input_name_string(query.name); !pattern.empty()) {
        found = walk.by_pattern(pattern);
      }
    }
    if (found == nullptr) return NODE_NOT_FOUND;
    found_id = found->id;
    return SUCCESS;
  });
}

}  // namespace

result trm_find_first_node_impl(uint32_t tree_id, uint32_t parent_id, const node_query& query,
                                uint32_t& found_id) {
  return trm_find_node(tree_id, parent_id, query, search_kind::FIRST, 0, found_id);
}

result trm_find_next_node_impl(uint32_t tree_id, uint32_t parent_id, const node_query& query,
                               uint32_t start_id, uint32_t& found_id) {
  return trm_find_node(tree_id, parent_id, query, search_kind::NEXT, start_id, found_id);
}

result trm_find_prev_node_impl(uint32_t tree_id, uint32_t parent_id, const node_query& query,
                               uint32_t start_id, uint32_t& found_id) {
  return trm_find_node(tree_id, parent_id, query, search_kind::PREV, start_id, found_id);
}

}  // namespace dravex
