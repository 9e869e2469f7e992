// The tree store file: a flat file of node records that an open tree appends to and patches in place, and
// that is checked, backed up and compacted now and then. Manager thread only.
//
// A file changes only in ways that a kill at any moment leaves loadable: a record is written disabled and
// then switched live, links to a node are saved before its record is disabled, and a rewritten record is
// appended before its old copy is disabled. Whole-file replacements are written aside and renamed over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "control/tree_manager/tree_node.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t TREE_HEADER_SIZE = 76;
inline constexpr uint32_t RECORD_HEAD_SIZE = 8;
inline constexpr uint32_t NODE_INFO_SIZE = 84;
inline constexpr uint32_t RECORD_PREFIX_SIZE = RECORD_HEAD_SIZE + NODE_INFO_SIZE;
inline constexpr uint16_t TREE_FORMAT_VERSION = 2;

inline constexpr uint32_t IDLE_CLOSE_MS = 600000;
inline constexpr uint32_t COMPACTION_IDLE_MS = 300000;
inline constexpr uint32_t DISABLED_RECORDS_FOR_COMPACTION = 50;
inline constexpr uint32_t VERIFICATION_PERIOD = 131;
inline constexpr uint32_t BACKUP_PERIOD = 151;

// Opens the tree's file, converting a file of the first format and replacing one whose header is broken by
// its backup or by a new file.
result trm_create_tree_file(trm_tree& tree);

result trm_get_total_node_num(trm_tree& tree, uint32_t& counter);
result trm_save_total_node_num(trm_tree& tree, uint32_t counter);

// Appends the node's record unless it has one; clears its changes.
result trm_add_node_to_file(trm_tree& tree, trm_node& node);
result trm_add_root_to_file(trm_tree& tree);
result trm_disable_node_in_file(trm_tree& tree, const trm_node& node);
// Writes the node's changes: in place, or as a new record when its length changed.
result trm_save_node_to_file(trm_tree& tree, trm_node& node);

// Empty when the node has no name or it cannot be read.
std::optional<std::string> trm_get_name_from_file(trm_tree& tree, const trm_node& node);
result trm_get_data_from_file(trm_tree& tree, const trm_node& node, std::span<uint8_t> buffer,
                              uint32_t& length);
result trm_get_items_from_file(trm_tree& tree, const trm_node& node, std::span<uint8_t> buffer,
                               uint32_t& length);

// Rebuilds the tree's nodes from its file; a damaged file is set aside and replaced by its backup, or by a
// new file. A read error or a lack of memory fails without touching the file.
result trm_load_nodes_from_file(trm_tree& tree);

// Writes every changed node, then now and then verifies the file and backs it up.
result trm_save_nodes(trm_tree& tree);

result trm_close_file(trm_tree& tree, bool force);

// One tick of the manager's scheduler for the tree: save, idle close, compaction.
result trm_tree_scheduler_impl(trm_tree& tree);

// The file offsets of a node's data, name and items within its record.
[[nodiscard]] uint64_t data_offset(const trm_node& node);
[[nodiscard]] uint64_t name_offset(const trm_node& node);
[[nodiscard]] uint64_t items_offset(const trm_node& node);

}  // namespace dravex
