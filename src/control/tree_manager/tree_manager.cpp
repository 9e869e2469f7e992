// The tree store's calls: opening trees by path, and finding, adding and changing nodes.
#include "control/tree_manager/tree_manager.h"

#include <algorithm>
#include <utility>

#include "control/tree_manager/tree_file.h"
#include "control/tree_manager/tree_records.h"
#include "platform/bytes.h"
#include "platform/codecs/hashes.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr size_t TREE_POOL = 3;
constexpr size_t NODE_POOL = 32;
constexpr uint32_t LAST_TREE_COUNTER = 0x7FFFFFFF;
constexpr uint32_t LAST_NODE_ID = 0x7FFFFFFF;
constexpr uint32_t FIRST_NODE_ID = 2;

struct tree_manager_state {
  slab<trm_tree> tree_slab;
  slab<trm_node> node_slab;
  map<uint32_t, slab_ptr<trm_tree>> trees;
  uint32_t tree_counter = 0;
  std::function<std::string()> system_path;
};

// Built on first use: the control hooks start the module while the library loads.
tree_manager_state& tree_mgr() {
  static tree_manager_state state;
  return state;
}

void mark(trm_node& node, uint32_t change) {
  node.changes |= change;
  node.tree->changed = true;
}

// Looks up a tree and one of its nodes, answering the codes the host knows.
result find_tree_node(uint32_t tree_id, uint32_t node_id, trm_tree*& tree, trm_node*& node) {
  tree = trm_find_tree(tree_id);
  if (tree == nullptr) return INVALID_TREE_ID;
  node = find_node(*tree, node_id);
  return node != nullptr ? SUCCESS : INVALID_NODE_ID;
}

// As above, for operations that would move or remove the node: the root stays where it is.
result find_movable_node(uint32_t tree_id, uint32_t node_id, trm_tree*& tree, trm_node*& node) {
  DRAVEX_TRY(find_tree_node(tree_id, node_id, tree, node));
  return node->root ? INVALID_NODE_ID : SUCCESS;
}

result trm_correct_tree_path(std::string_view path, std::string& corrected) {
  if (path.find_first_of("/\\") != std::string_view::npos) {
    corrected = path;
  } else {
    corrected = tree_mgr().system_path ? tree_mgr().system_path() : std::string{};
    if (corrected.empty()) return INVALID_FILE_PATH;
    if (corrected.back() != '/' && corrected.back() != '\\') corrected += '/';
    corrected += path;
  }
  return corrected.size() <= MAX_TREE_PATH_LENGTH ? SUCCESS : INVALID_FILE_PATH;
}

uint32_t next_tree_id() {
  tree_mgr().tree_counter = tree_mgr().tree_counter >= LAST_TREE_COUNTER ? 1 : tree_mgr().tree_counter + 1;
  return tree_mgr().tree_counter | TREE_ID_FLAG;
}

uint64_t key_of(std::span<const uint8_t> bytes) {
  return bytes.empty() ? 0 : ka_generate_hash_from_size_crc_hashvalue(bytes);
}

void trm_node_add_child(trm_node& parent, trm_node& node) {
  if (parent.last_child != nullptr) {
    node.prev = parent.last_child;
    mark(node, CHANGED_PREV);
    parent.last_child->next = &node;
    mark(*parent.last_child, CHANGED_NEXT);
  } else {
    parent.first_child = &node;
    mark(parent, CHANGED_FIRST_CHILD);
  }
  parent.last_child = &node;
  ++parent.child_count;
  mark(parent, CHANGED_LAST_CHILD | CHANGED_CHILD_COUNT);
  node.parent = &parent;
  mark(node, CHANGED_PARENT);
}

// Takes the node out of its parent's list; the node keeps its own children.
void trm_node_remove_child(trm_node& node) {
  trm_node& parent = *node.parent;
  if (parent.first_child == &node) {
    parent.first_child = node.next;
    mark(parent, CHANGED_FIRST_CHILD);
  }
  if (parent.last_child == &node) {
    parent.last_child = node.prev;
    mark(parent, CHANGED_LAST_CHILD);
  }
  if (node.prev != nullptr) {
    node.prev->next = node.next;
    mark(*node.prev, CHANGED_NEXT);
  }
  if (node.next != nullptr) {
    node.next->prev = node.prev;
    mark(*node.next, CHANGED_PREV);
  }
  node.parent = node.prev = node.next = nullptr;
  mark(node, CHANGED_PARENT | CHANGED_PREV | CHANGED_NEXT);
  --parent.child_count;
  mark(parent, CHANGED_CHILD_COUNT);
}

// Saves now what would otherwise wait for the next save pass: the links that must reach the file before a
// record that they used to name is disabled, or right after one that they name is appended.
void save_now(trm_tree& tree, std::initializer_list<trm_node*> nodes) {
  for (trm_node* node : nodes) {
    if (node != nullptr && node->changes != 0) ignore_result(trm_save_node_to_file(tree, *node));
  }
}

result set_counter(trm_tree& tree, uint32_t counter) {
  tree.node_counter = counter;
  return trm_save_total_node_num(tree, counter);
}

// Removes one childless node: its neighbours' links are on the disk before its record is disabled, so that
// a kill at any point leaves a file that loads.
void remove_leaf(trm_tree& tree, trm_node& leaf) {
  trm_node* parent = leaf.parent;
  trm_node* prev = leaf.prev;
  trm_node* next = leaf.next;
  trm_node_remove_child(leaf);
  save_now(tree, {prev, next, parent});
  if (leaf.record_offset != 0) ignore_result(trm_disable_node_in_file(tree, leaf));
  ignore_result(map_erase_node(tree.nodes, leaf.id));
}

void unlink_in_siblings(trm_node& node) {
  trm_node& parent = *node.parent;
  if (node.prev != nullptr) {
    node.prev->next = node.next;
    mark(*node.prev, CHANGED_NEXT);
  } else {
    parent.first_child = node.next;
    mark(parent, CHANGED_FIRST_CHILD);
  }
  if (node.next != nullptr) {
    node.next->prev = node.prev;
    mark(*node.next, CHANGED_PREV);
  } else {
    parent.last_child = node.prev;
    mark(parent, CHANGED_LAST_CHILD);
  }
}

void insert_before(trm_node& node, trm_node& target) {
  trm_node& parent = *node.parent;
  node.prev = target.prev;
  node.next = &target;
  if (target.prev != nullptr) {
    target.prev->next = &node;
    mark(*target.prev, CHANGED_NEXT);
  } else {
    parent.first_child = &node;
    mark(parent, CHANGED_FIRST_CHILD);
  }
  target.prev = &node;
  mark(target, CHANGED_PREV);
  mark(node, CHANGED_PREV | CHANGED_NEXT);
}

void insert_after(trm_node& node, trm_node& target) {
  trm_node& parent = *node.parent;
  node.next = target.next;
  node.prev = &target;
  if (target.next != nullptr) {
    target.next->prev = &node;
    mark(*target.next, CHANGED_PREV);
  } else {
    parent.last_child = &node;
    mark(parent, CHANGED_LAST_CHILD);
  }
  target.next = &node;
  mark(target, CHANGED_NEXT);
  mark(node, CHANGED_PREV | CHANGED_NEXT);
}

void close_and_free(uint32_t tree_id) {
  if (trm_tree* tree = trm_find_tree(tree_id)) ignore_result(trm_close_tree_impl(*tree));
  ignore_result(map_erase_node(tree_mgr().trees, tree_id));
}

}  // namespace

trm_tree* trm_find_tree(uint32_t tree_id) {
  auto* tree = map_find_node(tree_mgr().trees, tree_id);
  return tree == nullptr ? nullptr : tree->get();
}

slab_ptr<trm_node> trm_take_node() {
  return tree_mgr().node_slab.make();
}

void trm_free_nodes(trm_tree& tree) {
  tree.nodes.clear();
  trm_node& root = tree.root;
  root.first_child = root.last_child = nullptr;
  root.child_count = 0;
  root.record_offset = 0;
  root.changes = 0;
}

result trm_close_tree_impl(trm_tree& tree) {
  result outcome = trm_save_total_node_num(tree, tree.node_counter);
  const result saved = trm_save_nodes(tree);
  if (outcome == SUCCESS) outcome = saved;
  const result closed = trm_close_file(tree, true);
  if (outcome == SUCCESS) outcome = closed;
  trm_free_nodes(tree);
  return outcome;
}

std::optional<std::string> trm_get_node_name(trm_tree& tree, const trm_node& node) {
  if (node.name_length == 0) return std::nullopt;
  if (node.name) return node.name;
  return trm_get_name_from_file(tree, node);
}

result init_tree_manager_module(std::function<std::string()> system_path) {
  return guarded([&] {
    tree_mgr().tree_slab.create(TREE_POOL);
    tree_mgr().node_slab.create(NODE_POOL);
    tree_mgr().trees.clear();
    tree_mgr().tree_counter = 0;
    tree_mgr().system_path = std::move(system_path);
    return SUCCESS;
  });
}

result uninit_tree_manager_module() {
  ignore_result(trm_clear());
  tree_mgr().tree_slab.destroy();
  tree_mgr().node_slab.destroy();
  return SUCCESS;
}

result trm_clear() {
  while (!tree_mgr().trees.empty()) close_and_free(tree_mgr().trees.begin()->first);
  return SUCCESS;
}

result trm_scheduler() {
  for (auto& [id, tree] : tree_mgr().trees) ignore_result(trm_tree_scheduler_impl(*tree));
  return SUCCESS;
}

result trm_load_default_tree() {
  return SUCCESS;
}

result trm_open_tree_impl(std::string_view path, uint32_t open_mode, uint32_t& tree_id) {
  return guarded([&] {
    auto tree = tree_mgr().tree_slab.make();
    if (!tree) return OUT_OF_MEMORY;
    tree->open_mode = open_mode;
    DRAVEX_TRY(trm_correct_tree_path(path, tree->path));
    for (const auto& [id, open] : tree_mgr().trees) {
      if (ka_stricmp(open->path, tree->path) == 0) {
        tree_id = id;
        return SUCCESS;
      }
    }
    tree->changed = true;
    trm_node& root = tree->root;
    root.root = true;
    root.tree = tree.get();
    result opened = trm_create_tree_file(*tree);
    if (opened == SUCCESS) {
      uint32_t counter = 0;
      opened = trm_get_total_node_num(*tree, counter);
      tree->node_counter = counter == 0 ? 1 : counter;
    }
    if (opened != SUCCESS) return opened;
    root.id = next_tree_id();
    opened = trm_load_nodes_from_file(*tree);
    if (opened == SUCCESS) opened = trm_add_root_to_file(*tree);
    if (opened != SUCCESS) {
      ignore_result(trm_close_tree_impl(*tree));
      return opened;
    }
    tree_id = root.id;
    return map_insert_node(tree_mgr().trees, tree_id, std::move(tree));
  });
}

result trm_close_tree_by_id(uint32_t tree_id) {
  trm_tree* tree = trm_find_tree(tree_id);
  if (tree == nullptr) return INVALID_TREE_ID;
  const result closed = trm_close_tree_impl(*tree);
  ignore_result(map_erase_node(tree_mgr().trees, tree_id));
  return closed;
}

result trm_destroy_tree_impl(std::string_view path) {
  std::string corrected;
  DRAVEX_TRY(trm_correct_tree_path(path, corrected));
  for (const auto& [id, open] : tree_mgr().trees) {
    if (ka_stricmp(open->path, corrected) == 0) {
      close_and_free(id);
      break;
    }
  }
  return ka_delete_file(corrected);
}

bool trm_tree_exist_impl(std::string_view path) {
  std::string corrected;
  return trm_correct_tree_path(path, corrected) == SUCCESS && ka_file_exist(corrected);
}

result trm_create_node_impl(uint32_t tree_id, uint32_t parent_id, std::span<const uint8_t> name,
                            std::span<const uint8_t> data, uint32_t& node_id) {
  return guarded([&] {
    trm_tree* tree = trm_find_tree(tree_id);
    if (tree == nullptr) return INVALID_TREE_ID;
    trm_node* parent = find_node(*tree, parent_id);
    if (parent == nullptr) return INVALID_PARENT_ID;
    if (name.size() > MAX_NODE_NAME_LENGTH) return INVALID_ARGUMENT;

    auto node = trm_take_node();
    if (!node) return OUT_OF_MEMORY;
    const uint32_t previous_counter = tree->node_counter;
    const uint32_t id = previous_counter >= LAST_NODE_ID ? FIRST_NODE_ID : previous_counter + 1;
    if (const result counted = set_counter(*tree, id); counted != SUCCESS) {
      tree->node_counter = previous_counter;
      return counted;
    }
    node->id = id;
    node->tree = tree;
    node->created = ka_time_ms();
    if (!data.empty()) {
      node->data.emplace(data.begin(), data.end());
      node->data_length = static_cast<uint32_t>(data.size());
      node->data_key = key_of(data);
    }
    if (!name.empty()) {
      node->name.emplace(text_of(name));
      node->name_length = static_cast<uint32_t>(name.size());
      node->name_key = key_of(name);
    }
    if (tree->nodes.contains(id)) {
      ignore_result(set_counter(*tree, previous_counter));
      return MAP_DUPLICATE_KEY;
    }
    trm_node& created = *node;
    tree->nodes.emplace(id, std::move(node));
    trm_node* old_last = parent->last_child;
    trm_node_add_child(*parent, created);
    if (const result added = trm_add_node_to_file(*tree, created); added != SUCCESS) {
      trm_node_remove_child(created);
      ignore_result(map_erase_node(tree->nodes, id));
      ignore_result(set_counter(*tree, previous_counter));
      return added;
    }
    // The new record names its neighbours; now they name it.
    save_now(*tree, {old_last, parent});
    node_id = id;
    return SUCCESS;
  });
}

result trm_delete_node_impl(uint32_t tree_id, uint32_t node_id) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_movable_node(tree_id, node_id, tree, node));
  // Leaves first, one at a time, without recursion: the file holds a whole tree after every step.
  trm_node* current = node;
  while (true) {
    while (current->first_child != nullptr) current = current->first_child;
    trm_node* parent = current->parent;
    const bool last = current == node;
    remove_leaf(*tree, *current);
    if (last) return SUCCESS;
    current = parent;
  }
}

result trm_set_name_impl(uint32_t tree_id, uint32_t node_id, std::span<const uint8_t> name) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_movable_node(tree_id, node_id, tree, node));
  if (name.size() > MAX_NODE_NAME_LENGTH) return INVALID_ARGUMENT;
  return guarded([&] {
    if (name.empty()) {
      if (node->name_length == 0) return SUCCESS;
      node->name.emplace();
      node->name_length = 0;
      node->name_key = 0;
      mark(*node, CHANGED_NAME | CHANGED_RECORD_LENGTH);
      return SUCCESS;
    }
    if (name.size() != node->name_length) mark(*node, CHANGED_RECORD_LENGTH);
    node->name.emplace(text_of(name));
    node->name_length = static_cast<uint32_t>(name.size());
    node->name_key = key_of(name);
    mark(*node, CHANGED_NAME);
    return SUCCESS;
  });
}

result trm_set_data_impl(uint32_t tree_id, uint32_t node_id, std::span<const uint8_t> data) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_movable_node(tree_id, node_id, tree, node));
  return guarded([&] {
    if (data.empty()) {
      if (node->data_length == 0) return SUCCESS;
      node->data.emplace();
      node->data_length = 0;
      node->data_key = 0;
      mark(*node, CHANGED_DATA | CHANGED_RECORD_LENGTH);
      return SUCCESS;
    }
    if (data.size() != node->data_length || !node->data) mark(*node, CHANGED_RECORD_LENGTH);
    node->data.emplace(data.begin(), data.end());
    node->data_length = static_cast<uint32_t>(data.size());
    node->data_key = key_of(data);
    mark(*node, CHANGED_DATA);
    return SUCCESS;
  });
}

result trm_get_name_impl(uint32_t tree_id, uint32_t node_id, std::string& name) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_tree_node(tree_id, node_id, tree, node));
  if (node->root) {
    name = tree->path;
    return SUCCESS;
  }
  if (node->name_length == 0) return INVALID_NODE_NAME;
  auto stored = trm_get_node_name(*tree, *node);
  if (!stored) return INVALID_READ_SIZE;
  name = std::move(*stored);
  return SUCCESS;
}

result trm_get_data_impl(uint32_t tree_id, uint32_t node_id, std::span<uint8_t> buffer, uint32_t& length) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_tree_node(tree_id, node_id, tree, node));
  const uint32_t wanted = node->data_length;
  if (wanted == 0) {
    length = 0;
    return SUCCESS;
  }
  if (buffer.empty() || length < wanted || buffer.size() < wanted) {
    length = wanted;
    return NOT_ENOUGH_BUFFER;
  }
  if (node->data) {
    std::ranges::copy(*node->data, buffer.begin());
    length = wanted;
    return SUCCESS;
  }
  return trm_get_data_from_file(*tree, *node, buffer, length);
}

result trm_get_children_impl(uint32_t tree_id, uint32_t node_id, std::span<uint32_t> children,
                             uint32_t& count) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_tree_node(tree_id, node_id, tree, node));
  if (node->child_count == 0) {
    count = 0;
    return SUCCESS;
  }
  if (children.size() < node->child_count) {
    count = node->child_count;
    return NOT_ENOUGH_BUFFER;
  }
  size_t at = 0;
  for (const trm_node* child = node->first_child; child != nullptr && at < children.size();
       child = child->next) {
    children[at++] = child->id;
  }
  count = static_cast<uint32_t>(at);
  return SUCCESS;
}

result trm_get_parent_impl(uint32_t tree_id, uint32_t node_id, uint32_t& parent_id) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_tree_node(tree_id, node_id, tree, node));
  parent_id = node->parent == nullptr ? 0 : node->parent->id;
  return SUCCESS;
}

namespace {

result neighbour_id(uint32_t tree_id, uint32_t node_id, trm_node* trm_node::*link, uint32_t& found) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_tree_node(tree_id, node_id, tree, node));
  const trm_node* other = node->*link;
  found = other == nullptr ? 0 : other->id;
  return SUCCESS;
}

}  // namespace

result trm_get_first_child_impl(uint32_t tree_id, uint32_t node_id, uint32_t& child_id) {
  return neighbour_id(tree_id, node_id, &trm_node::first_child, child_id);
}

result trm_get_next_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t& brother_id) {
  return neighbour_id(tree_id, node_id, &trm_node::next, brother_id);
}

result trm_get_prev_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t& brother_id) {
  return neighbour_id(tree_id, node_id, &trm_node::prev, brother_id);
}

result trm_set_parent_impl(uint32_t tree_id, uint32_t node_id, uint32_t parent_id) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_movable_node(tree_id, node_id, tree, node));
  trm_node* parent = find_node(*tree, parent_id);
  if (parent == nullptr) return INVALID_PARENT_ID;
  if (node->parent == parent) return SUCCESS;
  for (const trm_node* above = parent; above != nullptr; above = above->parent) {
    if (above == node) return INVALID_PARENT_ID;
  }
  trm_node_remove_child(*node);
  trm_node_add_child(*parent, *node);
  return SUCCESS;
}

result trm_move_up_impl(uint32_t tree_id, uint32_t node_id, uint32_t steps) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_movable_node(tree_id, node_id, tree, node));
  if (node->prev == nullptr || steps == 0) return SUCCESS;
  trm_node* target = node->prev;
  for (uint32_t step = 1; step < steps && target->prev != nullptr; ++step) target = target->prev;
  unlink_in_siblings(*node);
  insert_before(*node, *target);
  return SUCCESS;
}

result trm_move_down_impl(uint32_t tree_id, uint32_t node_id, uint32_t steps) {
  trm_tree* tree = nullptr;
  trm_node* node = nullptr;
  DRAVEX_TRY(find_movable_node(tree_id, node_id, tree, node));
  if (node->next == nullptr || steps == 0) return SUCCESS;
  trm_node* target = node->next;
  for (uint32_t step = 1; step < steps && target->next != nullptr; ++step) target = target->next;
  unlink_in_siblings(*node);
  insert_after(*node, *target);
  return SUCCESS;
}

}  // namespace dravex
