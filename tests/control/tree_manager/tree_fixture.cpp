/*
 * Keeps a plain in-memory tree beside the real store and reports where the two disagree. A test
 * applies each change to both, and differences then asks the store about each node of the model.
 * Child lists are compared whole and in order, so a node that only the store has shows up at its
 * parent. The model's root has a fixed key, which is translated to the tree's identifier on the
 * way, so a model stays valid when the tree is reopened.
 */
#include "control/tree_manager/tree_fixture.h"

#include <algorithm>

#include "platform/bytes.h"

namespace dravex::test {

// The child goes to the end of the list, where the store puts it too. The parent must exist
// already, since nodes[parent] would quietly create an empty one.
void tree_model::add(uint32_t id, uint32_t parent, std::string name, std::string data) {
  nodes[id] = {.parent = parent, .name = std::move(name), .data = std::move(data)};
  nodes[parent].children.push_back(id);
}

void tree_model::remove(uint32_t id) {
  std::vector<uint32_t> pending{id};
  auto& siblings = nodes[nodes[id].parent].children;
  // The erase needs id to be in the list, so the root cannot be removed this way.
  siblings.erase(std::ranges::find(siblings, id));
  while (!pending.empty()) {
    const uint32_t next = pending.back();
    pending.pop_back();
    // Children are noted before the erase, which destroys the list that names them.
    for (const uint32_t child : nodes[next].children) pending.push_back(child);
    nodes.erase(next);
  }
}

void tree_model::move_under(uint32_t id, uint32_t parent) {
  auto& old = nodes[nodes[id].parent].children;
  old.erase(std::ranges::find(old, id));
  nodes[parent].children.push_back(id);
  nodes[id].parent = parent;
}

// A node counts as below itself, and everything as below the root. The first is what random_step
// needs to predict that a move under itself is refused.
bool tree_model::is_below(uint32_t id, uint32_t ancestor) const {
  for (uint32_t at = id; at != MODEL_ROOT; at = nodes.at(at).parent) {
    if (at == ancestor) return true;
  }
  return ancestor == MODEL_ROOT;
}

// The map is sorted by key, so the identifiers ascend and the last one is the highest.
std::vector<uint32_t> tree_model::ids() const {
  std::vector<uint32_t> all;
  for (const auto& [id, node] : nodes) {
    if (id != MODEL_ROOT) all.push_back(id);
  }
  return all;
}

std::vector<std::string> differences(uint32_t tree_id, const tree_model& model) {
  std::vector<std::string> found;
  for (const auto& [id, expected] : model.nodes) {
    const uint32_t node = id == MODEL_ROOT ? tree_id : id;
    const std::string where = "node " + std::to_string(id) + ": ";
    // Room for one more than expected lets a surplus child show as a longer list. With still more
    // of them the call fails, which is reported as well.
    std::vector<uint32_t> children(expected.children.size() + 1);
    uint32_t count = static_cast<uint32_t>(children.size());
    if (trm_get_children_impl(tree_id, node, children, count) != SUCCESS) {
      found.push_back(where + "no children list");
      continue;
    }
    children.resize(count);
    if (children != expected.children) found.push_back(where + "other children");
    // The root has no parent in the model and is named after its file, so just its children are
    // compared.
    if (id == MODEL_ROOT) continue;
    uint32_t parent = 0;
    ignore_result(trm_get_parent_impl(tree_id, node, parent));
    if (parent != (expected.parent == MODEL_ROOT ? tree_id : expected.parent))
      found.push_back(where + "parent");
    std::string name;
    const result named = trm_get_name_impl(tree_id, node, name);
    // For a node without a name the store answers INVALID_NODE_NAME instead of handing out an
    // empty one.
    if (expected.name.empty() ? named != INVALID_NODE_NAME : (named != SUCCESS || name != expected.name)) {
      found.push_back(where + "name");
    }
    std::vector<uint8_t> data(expected.data.size() + 1);
    auto length = static_cast<uint32_t>(data.size());
    if (trm_get_data_impl(tree_id, node, data, length) != SUCCESS ||
        std::string{text_of(std::span{data}.first(length))} != expected.data) {
      found.push_back(where + "data");
    }
  }
  return found;
}

void tree_store_test::SetUp() {
  ASSERT_EQ(init_tree_manager_module([this] { return dir.path(); }), SUCCESS);
}

void tree_store_test::TearDown() {
  ignore_result(uninit_tree_manager_module());
}

uint32_t tree_store_test::open(const std::string& name, uint32_t mode) {
  uint32_t tree = 0;
  // EXPECT and not ASSERT, which works only in functions returning void; after a failure the
  // caller goes on with 0.
  EXPECT_EQ(trm_open_tree_impl(name, mode, tree), SUCCESS);
  return tree;
}

uint32_t tree_store_test::create(uint32_t tree, uint32_t parent, std::string_view name,
                                 std::string_view data) {
  uint32_t node = 0;
  EXPECT_EQ(trm_create_node_impl(tree, parent, bytes_of(name), bytes_of(data), node), SUCCESS);
  return node;
}

}  // namespace dravex::test
