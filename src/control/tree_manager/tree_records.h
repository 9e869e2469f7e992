// How a node record is laid out in a tree file, and the file access that all record operations share.
// Manager thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "control/tree_manager/tree_node.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint16_t RECORD_DISABLED = 0;
inline constexpr uint16_t RECORD_LIVE = 1;
inline constexpr uint16_t RECORD_CHECK = 0xFFFF;

struct record_head {
  uint16_t state = RECORD_LIVE;
  uint32_t length = 0;  // of the rest: the info, the data, the name and the items
};

struct record_info {
  uint32_t id = 0;
  node_links links;
  uint32_t child_count = 0;
  uint32_t data_length = 0;
  uint32_t name_length = 0;
  uint32_t root_flag = 0;
  uint64_t data_key = 0;
  uint64_t name_key = 0;
  uint32_t created = 0;
  uint32_t saved = 0;
  node_reserved reserved;
  uint32_t items_length = 0;
};

[[nodiscard]] record_info info_of(const trm_node& node);
void copy_info_to_node(const record_info& info, trm_node& node);

// The head and the info: the first 92 bytes of a record.
[[nodiscard]] std::vector<uint8_t> encode_prefix(const record_head& head, const record_info& info);
[[nodiscard]] std::optional<std::pair<record_head, record_info>> decode_prefix(
    std::span<const uint8_t> bytes);
[[nodiscard]] std::optional<record_head> decode_head(std::span<const uint8_t> bytes);

// The record length that the info's own lengths give, in 64 bits so that no sum wraps.
[[nodiscard]] uint64_t expected_length(const record_info& info);

// Marks an access and opens the file when it is closed (FAILURE when it cannot be).
result open_tree_file(trm_tree& tree);

// SUCCESS, END_OF_FILE for a short read, or the error.
result read_at(trm_tree& tree, std::span<uint8_t> buffer, uint64_t offset);
result write_at(trm_tree& tree, std::span<const uint8_t> data, uint64_t offset);

// The two bytes that make a record live or disabled.
result write_state(trm_tree& tree, uint32_t offset, uint16_t state);

// The identifier of the tree's root, or of a node: a link that names the root in any form resolves to it.
[[nodiscard]] trm_node* find_node(trm_tree& tree, uint32_t id);

// The tree path with a side-file suffix.
[[nodiscard]] std::string side_path(const trm_tree& tree, std::string_view suffix);

[[nodiscard]] open_mode file_mode(uint32_t tree_mode);

// SUCCESS or the code that a short transfer of the record operations gives.
[[nodiscard]] result short_read_as(result code);
[[nodiscard]] result short_write_as(result code);

}  // namespace dravex
