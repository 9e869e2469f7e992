// The layout of a node record, and the file access that every record operation shares.
#include "control/tree_manager/tree_records.h"

#include <algorithm>
#include <limits>

#include "control/tree_manager/tree_file.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr uint32_t TREE_MODE_KIND_MASK = 0xFF;
constexpr uint32_t TREE_MODE_READ_ONLY = 2;
constexpr uint32_t TREE_MODE_WRITE_ONLY = 4;
constexpr uint32_t TREE_MODE_CREATE = 0x1;

uint32_t link_id(const trm_node* node) {
  return node == nullptr ? 0 : node->id;
}

// A record may be patched only where it still holds this node.
result check_record(trm_tree& tree, const trm_node& node) {
  if (node.record_offset < TREE_HEADER_SIZE) return INVALID_NODE_ID;
  std::vector<uint8_t> prefix(RECORD_PREFIX_SIZE);
  DRAVEX_TRY(short_read_as(read_at(tree, prefix, node.record_offset)));
  const auto stored = decode_prefix(prefix);
  if (!stored || stored->first.state == RECORD_DISABLED) return INVALID_NODE_ID;
  if (stored->second.id != node.id && !node.root) return INVALID_NODE_ID;
  return SUCCESS;
}

// The parts of a node that its new record needs, read from the old record where the node holds them only
// there.
struct record_content {
  std::vector<uint8_t> data;
  std::vector<uint8_t> name;
  std::vector<uint8_t> items;
};

result read_part(trm_tree& tree, const std::optional<std::vector<uint8_t>>& held, uint32_t length,
                 uint64_t offset, std::vector<uint8_t>& part) {
  if (held) {
    part = *held;
    return SUCCESS;
  }
  part.assign(length, 0);
  return length == 0 ? SUCCESS : short_read_as(read_at(tree, part, offset));
}

result gather_content(trm_tree& tree, const trm_node& node, record_content& content) {
  DRAVEX_TRY(read_part(tree, node.data, node.data_length, data_offset(node), content.data));
  std::optional<std::vector<uint8_t>> name;
  if (node.name) name.emplace(node.name->begin(), node.name->end());
  DRAVEX_TRY(read_part(tree, name, node.name_length, name_offset(node), content.name));
  return read_part(tree, node.items, node.items_length, items_offset(node), content.items);
}

// Written disabled and then switched live, so that a record cut short by a failure or a kill is never
// taken for a node.
result append_record(trm_tree& tree, trm_node& node, const record_content& content) {
  const record_info info = info_of(node);
  const uint64_t length = expected_length(info);
  const uint64_t end = uint64_t{tree.append_offset} + RECORD_HEAD_SIZE + length;
  if (end > std::numeric_limits<uint32_t>::max()) return INVALID_WRITE_SIZE;

  byte_writer record;
  record.bytes(encode_prefix({.state = RECORD_DISABLED, .length = static_cast<uint32_t>(length)}, info));
  record.bytes(content.data).bytes(content.name).bytes(content.items);

  const uint32_t offset = tree.append_offset;
  if (const result written = write_at(tree, record.written(), offset); written != SUCCESS) {
    ignore_result(write_state(tree, offset, RECORD_DISABLED));
    return short_write_as(written);
  }
  DRAVEX_TRY(write_state(tree, offset, RECORD_LIVE));
  tree.append_offset = static_cast<uint32_t>(end);
  node.record_offset = offset;
  node.stored_data_length = node.data_length;
  node.stored_name_length = node.name_length;
  node.stored_items_length = node.items_length;
  node.changes = 0;
  return SUCCESS;
}

// The new record goes in first: should the disable not follow, the load keeps the later of the two.
result rewrite_record(trm_tree& tree, trm_node& node) {
  record_content content;
  DRAVEX_TRY(gather_content(tree, node, content));
  const trm_node old = {.id = node.id, .record_offset = node.record_offset, .root = node.root};
  const uint32_t old_offset = node.record_offset;
  DRAVEX_TRY(append_record(tree, node, content));
  if (old_offset >= TREE_HEADER_SIZE && check_record(tree, old) == SUCCESS) {
    ignore_result(write_state(tree, old_offset, RECORD_DISABLED));
  }
  return SUCCESS;
}

result write_changed_parts(trm_tree& tree, const trm_node& node) {
  if ((node.changes & CHANGED_DATA) != 0 && node.data) {
    DRAVEX_TRY(short_write_as(write_at(tree, *node.data, data_offset(node))));
  }
  if ((node.changes & CHANGED_NAME) != 0 && node.name) {
    DRAVEX_TRY(short_write_as(write_at(tree, bytes_of(*node.name), name_offset(node))));
  }
  if ((node.changes & CHANGED_ITEMS) != 0 && node.items) {
    DRAVEX_TRY(short_write_as(write_at(tree, *node.items, items_offset(node))));
  }
  return SUCCESS;
}

result read_tail(trm_tree& tree, uint32_t stored_length, uint64_t offset, std::span<uint8_t> buffer,
                 uint32_t& length) {
  if (length < stored_length) {
    length = stored_length;
    return NOT_ENOUGH_BUFFER;
  }
  std::fill_n(buffer.begin(), std::min<size_t>(length, buffer.size()), 0);
  if (stored_length > buffer.size()) return INVALID_ARGUMENT;
  DRAVEX_TRY(short_read_as(read_at(tree, buffer.first(stored_length), offset)));
  length = stored_length;
  return SUCCESS;
}

}  // namespace

record_info info_of(const trm_node& node) {
  return {.id = node.id,
          .links = {.parent = link_id(node.parent),
                    .prev = link_id(node.prev),
                    .next = link_id(node.next),
                    .first_child = link_id(node.first_child),
                    .last_child = link_id(node.last_child)},
          .child_count = node.child_count,
          .data_length = node.data_length,
          .name_length = node.name_length,
          .root_flag = node.root ? 1U : 0U,
          .data_key = node.data_key,
          .name_key = node.name_key,
          .created = node.created,
          .saved = node.saved,
          .reserved = node.reserved,
          .items_length = node.items_length};
}

void copy_info_to_node(const record_info& info, trm_node& node) {
  node.child_count = info.child_count;
  node.data_length = node.stored_data_length = info.data_length;
  node.name_length = node.stored_name_length = info.name_length;
  node.items_length = node.stored_items_length = info.items_length;
  node.data_key = info.data_key;
  node.name_key = info.name_key;
  node.created = info.created;
  node.saved = info.saved;
  node.reserved = info.reserved;
  node.data.reset();
  node.name.reset();
  node.items.reset();
}

std::vector<uint8_t> encode_prefix(const record_head& head, const record_info& info) {
  byte_writer out;
  out.le16(head.state).le16(RECORD_CHECK).le32(head.length);
  out.le32(info.id).le32(info.links.parent).le32(info.links.prev).le32(info.links.next);
  out.le32(info.links.first_child).le32(info.links.last_child).le32(info.child_count);
  out.le32(info.data_length).le32(info.name_length).le32(info.root_flag);
  out.le64(info.data_key).le64(info.name_key).le32(info.created).le32(info.saved);
  out.le32(info.reserved.word).bytes(info.reserved.bytes).le32(info.reserved.items_marker);
  out.le32(info.items_length);
  return out.take();
}

std::optional<record_head> decode_head(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  const uint16_t state = in.le16();
  in.skip(2);
  const record_head head{.state = state, .length = in.le32()};
  return in.ok() ? std::optional{head} : std::nullopt;
}

std::optional<std::pair<record_head, record_info>> decode_prefix(std::span<const uint8_t> bytes) {
  const auto head = decode_head(bytes);
  if (!head || bytes.size() < RECORD_PREFIX_SIZE) return std::nullopt;
  byte_reader in{bytes.subspan(RECORD_HEAD_SIZE)};
  record_info info{.id = in.le32()};
  info.links = {.parent = in.le32(),
                .prev = in.le32(),
                .next = in.le32(),
                .first_child = in.le32(),
                .last_child = in.le32()};
  info.child_count = in.le32();
  info.data_length = in.le32();
  info.name_length = in.le32();
  info.root_flag = in.le32();
  info.data_key = in.le64();
  info.name_key = in.le64();
  info.created = in.le32();
  info.saved = in.le32();
  info.reserved = {.word = in.le32(), .bytes = in.array<8>(), .items_marker = in.le32()};
  info.items_length = in.le32();
  if (!in.ok()) return std::nullopt;
  return std::pair{*head, info};
}

uint64_t expected_length(const record_info& info) {
  return uint64_t{NODE_INFO_SIZE} + info.data_length + info.name_length + info.items_length;
}

open_mode file_mode(uint32_t tree_mode) {
  switch (tree_mode & TREE_MODE_KIND_MASK) {
    case TREE_MODE_READ_ONLY: return open_mode::READ_ONLY;
    case TREE_MODE_WRITE_ONLY: return open_mode::WRITE_ONLY;
    default: break;
  }
  return (tree_mode & TREE_MODE_CREATE) != 0 ? open_mode::CREATE : open_mode::READ_WRITE;
}

result open_tree_file(trm_tree& tree) {
  tree.last_access = ka_time_ms();
  if (tree.file) return SUCCESS;
  return ka_open_ex(tree.path, file_mode(tree.open_mode), tree.file) == SUCCESS ? SUCCESS : FAILURE;
}

result read_at(trm_tree& tree, std::span<uint8_t> buffer, uint64_t offset) {
  DRAVEX_TRY(open_tree_file(tree));
  return ka_pread_all(tree.file.get(), buffer, offset);
}

result write_at(trm_tree& tree, std::span<const uint8_t> data, uint64_t offset) {
  DRAVEX_TRY(open_tree_file(tree));
  return ka_pwrite_all(tree.file.get(), data, offset);
}

result write_state(trm_tree& tree, uint32_t offset, uint16_t state) {
  byte_writer out;
  out.le16(state);
  return short_write_as(write_at(tree, out.written(), offset));
}

trm_node* find_node(trm_tree& tree, uint32_t id) {
  if (names_root(id)) return &tree.root;
  const auto* node = map_find_node(tree.nodes, id);
  return node == nullptr ? nullptr : node->get();
}

std::string side_path(const trm_tree& tree, std::string_view suffix) {
  return tree.path + std::string{suffix};
}

result short_read_as(result code) {
  return code == END_OF_FILE ? INVALID_READ_SIZE : code;
}

result short_write_as(result code) {
  return code == END_OF_FILE || code == BUFFER_OVERFLOW ? INVALID_WRITE_SIZE : code;
}

uint64_t data_offset(const trm_node& node) {
  return uint64_t{node.record_offset} + RECORD_PREFIX_SIZE;
}

uint64_t name_offset(const trm_node& node) {
  return data_offset(node) + node.stored_data_length;
}

uint64_t items_offset(const trm_node& node) {
  return name_offset(node) + node.stored_name_length;
}

result trm_get_total_node_num(trm_tree& tree, uint32_t& counter) {
  std::array<uint8_t, 4> field{};
  DRAVEX_TRY(open_tree_file(tree));
  size_t done = 0;
  DRAVEX_TRY(ka_pread(tree.file.get(), field, 8, done));
  if (done == 0) return SUCCESS;
  if (done != field.size()) return INVALID_READ_SIZE;
  counter = byte_reader{field}.le32();
  return SUCCESS;
}

result trm_save_total_node_num(trm_tree& tree, uint32_t counter) {
  byte_writer out;
  out.le32(counter);
  return short_write_as(write_at(tree, out.written(), 8));
}

result trm_add_node_to_file(trm_tree& tree, trm_node& node) {
  if (node.record_offset != 0) return SUCCESS;
  record_content content;
  DRAVEX_TRY(gather_content(tree, node, content));
  return append_record(tree, node, content);
}

result trm_add_root_to_file(trm_tree& tree) {
  return trm_add_node_to_file(tree, tree.root);
}

result trm_disable_node_in_file(trm_tree& tree, const trm_node& node) {
  DRAVEX_TRY(check_record(tree, node));
  return write_state(tree, node.record_offset, RECORD_DISABLED);
}

result trm_save_node_to_file(trm_tree& tree, trm_node& node) {
  if (node.changes == 0) return SUCCESS;
  node.saved = ka_time_ms();
  if ((node.changes & CHANGED_RECORD_LENGTH) != 0 || node.record_offset == 0)
    return rewrite_record(tree, node);
  DRAVEX_TRY(check_record(tree, node));
  const auto head =
      record_head{.state = RECORD_LIVE, .length = static_cast<uint32_t>(expected_length(info_of(node)))};
  DRAVEX_TRY(short_write_as(write_at(tree, encode_prefix(head, info_of(node)), node.record_offset)));
  DRAVEX_TRY(write_changed_parts(tree, node));
  node.changes = 0;
  return SUCCESS;
}

std::optional<std::string> trm_get_name_from_file(trm_tree& tree, const trm_node& node) {
  if (node.stored_name_length == 0 || node.stored_name_length > MAX_NODE_NAME_LENGTH) return std::nullopt;
  std::string name(node.stored_name_length, '\0');
  std::span<uint8_t> buffer{reinterpret_cast<uint8_t*>(name.data()), name.size()};
  if (read_at(tree, buffer, name_offset(node)) != SUCCESS) return std::nullopt;
  return name;
}

result trm_get_data_from_file(trm_tree& tree, const trm_node& node, std::span<uint8_t> buffer,
                              uint32_t& length) {
  return read_tail(tree, node.stored_data_length, data_offset(node), buffer, length);
}

result trm_get_items_from_file(trm_tree& tree, const trm_node& node, std::span<uint8_t> buffer,
                               uint32_t& length) {
  return read_tail(tree, node.stored_items_length, items_offset(node), buffer, length);
}

}  // namespace dravex
