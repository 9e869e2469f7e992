// The records of the tree store: an open tree and its nodes, held in memory and mirrored into the tree's
// file. Manager thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/containers/containers.h"
#include "platform/memory/slab.h"
#include "platform/os/file.h"

namespace dravex {

// What the next save pass must write of a node.
enum node_change : uint32_t {
  CHANGED_PARENT = 0x1,
  CHANGED_PREV = 0x2,
  CHANGED_NEXT = 0x4,
  CHANGED_FIRST_CHILD = 0x8,
  CHANGED_LAST_CHILD = 0x10,
  CHANGED_CHILD_COUNT = 0x20,
  CHANGED_DATA = 0x40,
  CHANGED_NAME = 0x80,
  CHANGED_ITEMS = 0x100,
  CHANGED_RECORD_LENGTH = 0x1000,
};

inline constexpr uint32_t TREE_ID_FLAG = 0x80000000;
inline constexpr uint32_t FIRST_TREE_ID = TREE_ID_FLAG | 1;
inline constexpr size_t MAX_NODE_NAME_LENGTH = 511;
inline constexpr size_t NODE_NAME_BLOCK = 512;
inline constexpr size_t MAX_TREE_PATH_LENGTH = 1024;

// Any such identifier, given as a node of a tree, names the tree's root.
[[nodiscard]] constexpr bool names_root(uint32_t id) {
  return id >= FIRST_TREE_ID;
}

struct trm_tree;

// The fields that travel unchanged between a node and its record.
struct node_reserved {
  uint32_t word = 0;
  std::array<uint8_t, 8> bytes{};
  uint32_t items_marker = 0;
};

struct trm_node {
  uint32_t id = 0;
  uint32_t changes = 0;
  trm_node* parent = nullptr;
  trm_node* prev = nullptr;
  trm_node* next = nullptr;
  trm_node* first_child = nullptr;
  trm_node* last_child = nullptr;
  uint32_t child_count = 0;

  // Empty optionals mean "still only in the file": a loaded node reads these on demand.
  uint32_t data_length = 0;
  std::optional<std::vector<uint8_t>> data;
  uint32_t name_length = 0;
  std::optional<std::string> name;
  uint32_t items_length = 0;
  std::optional<std::vector<uint8_t>> items;

  uint32_t record_offset = 0;  // 0 until the node has a record
  // The lengths inside that record, which a change in memory does not move until the record is rewritten.
  uint32_t stored_data_length = 0;
  uint32_t stored_name_length = 0;
  uint32_t stored_items_length = 0;

  bool root = false;
  uint64_t data_key = 0;
  uint64_t name_key = 0;
  uint32_t created = 0;
  uint32_t saved = 0;
  node_reserved reserved;
  trm_tree* tree = nullptr;
};

// The link identifiers of a record, which the load pass turns into links.
struct node_links {
  uint32_t parent = 0, prev = 0, next = 0, first_child = 0, last_child = 0;
};

struct trm_tree {
  trm_node root;
  uint32_t open_mode = 0;
  map<uint32_t, slab_ptr<trm_node>> nodes;  // every node but the root
  file_handle file;
  uint32_t node_counter = 1;
  std::string path;

  uint32_t last_access = 0;
  uint32_t append_offset = 0;
  bool needs_compaction = false;
  bool changed = false;
  uint32_t verification_counter = 0;
  uint32_t backup_counter = 0;
  uint32_t disabled_records = 0;
};

}  // namespace dravex
