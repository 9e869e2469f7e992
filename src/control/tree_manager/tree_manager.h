// The tree store: persistent trees of named nodes with an opaque data block, which the host opens by path
// and edits node by node. Each open tree is held in memory and mirrored into its file (tree_file.h).
// Manager thread only: the host reaches these through posted calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control/tree_manager/tree_node.h"
#include "platform/result.h"

namespace dravex {

// `system_path` gives the folder in which a bare file name is opened.
result init_tree_manager_module(std::function<std::string()> system_path);
result uninit_tree_manager_module();
result trm_clear();
result trm_scheduler();
result trm_load_default_tree();

result trm_open_tree_impl(std::string_view path, uint32_t open_mode, uint32_t& tree_id);
result trm_close_tree_by_id(uint32_t tree_id);
result trm_destroy_tree_impl(std::string_view path);
[[nodiscard]] bool trm_tree_exist_impl(std::string_view path);

result trm_create_node_impl(uint32_t tree_id, uint32_t parent_id, std::span<const uint8_t> name,
                            std::span<const uint8_t> data, uint32_t& node_id);
result trm_delete_node_impl(uint32_t tree_id, uint32_t node_id);
result trm_set_name_impl(uint32_t tree_id, uint32_t node_id, std::span<const uint8_t> name);
result trm_set_data_impl(uint32_t tree_id, uint32_t node_id, std::span<const uint8_t> data);
result trm_get_name_impl(uint32_t tree_id, uint32_t node_id, std::string& name);
// `buffer` may be empty; `length` says how much of it there is, and comes back as the data's length.
result trm_get_data_impl(uint32_t tree_id, uint32_t node_id, std::span<uint8_t> buffer, uint32_t& length);
result trm_get_children_impl(uint32_t tree_id, uint32_t node_id, std::span<uint32_t> children,
                             uint32_t& count);
result trm_get_parent_impl(uint32_t tree_id, uint32_t node_id, uint32_t& parent_id);
result trm_get_first_child_impl(uint32_t tree_id, uint32_t node_id, uint32_t& child_id);
result trm_get_next_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t& brother_id);
result trm_get_prev_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t& brother_id);
result trm_set_parent_impl(uint32_t tree_id, uint32_t node_id, uint32_t parent_id);
result trm_move_up_impl(uint32_t tree_id, uint32_t node_id, uint32_t steps);
result trm_move_down_impl(uint32_t tree_id, uint32_t node_id, uint32_t steps);

struct node_query {
  std::span<const uint8_t> name;
  std::span<const uint8_t> data;
};

result trm_find_first_node_impl(uint32_t tree_id, uint32_t parent_id, const node_query& query,
                                uint32_t& found_id);
result trm_find_next_node_impl(uint32_t tree_id, uint32_t parent_id, const node_query& query,
                               uint32_t start_id, uint32_t& found_id);
result trm_find_prev_node_impl(uint32_t tree_id, uint32_t parent_id, const node_query& query,
                               uint32_t start_id, uint32_t& found_id);

[[nodiscard]] trm_tree* trm_find_tree(uint32_t tree_id);

// For the file layer: a zeroed node record (empty when memory runs out), and the close that compaction runs
// before it rewrites a file.
[[nodiscard]] slab_ptr<trm_node> trm_take_node();
result trm_close_tree_impl(trm_tree& tree);
// Frees every node but the root, and leaves the root without children or record.
void trm_free_nodes(trm_tree& tree);

// The node's name, from memory or from the file; empty when it has none or it cannot be read.
[[nodiscard]] std::optional<std::string> trm_get_node_name(trm_tree& tree, const trm_node& node);

}  // namespace dravex
