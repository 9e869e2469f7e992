// The tree store file: appending records, patching them in place, and compacting.
#include "control/tree_manager/tree_file.h"

#include <vector>

#include "control/tree_manager/tree_manager.h"
#include "control/tree_manager/tree_records.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hashes.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"

namespace dravex {
namespace {

constexpr std::string_view BACKUP_SUFFIX = ".bak";
constexpr std::string_view DAMAGED_SUFFIX = ".old";
constexpr std::string_view COMPACTION_SUFFIX = ".tmp";
constexpr uint32_t NEW_FILE_SIZE = TREE_HEADER_SIZE + 1;
constexpr uint32_t VERSION_OFFSET = 2;
constexpr uint32_t HEADER_START_SIZE = 8;

bool is_damage(result code) {
  return code == INVALID_NODE_ID || code == INVALID_PARENT_ID;
}

bool idle_for(uint32_t since, uint32_t limit) {
  const uint32_t idle = ka_time_ms() - since;
  return idle > limit && static_cast<int32_t>(idle) > 0;
}

void close_quietly(trm_tree& tree) {
  ignore_result(tree.file.close());
  tree.last_access = ka_time_ms();
}

// Moves the file aside as damaged and puts its backup in its place. True when there was a backup.
bool trm_recover_file(trm_tree& tree) {
  close_quietly(tree);
  const std::string damaged = side_path(tree, DAMAGED_SUFFIX);
  if (ka_file_exist(tree.path)) {
    if (ka_file_exist(damaged)) ignore_result(ka_delete_file(damaged));
    ignore_result(ka_rename_over(tree.path, damaged));
  }
  tree.append_offset = TREE_HEADER_SIZE;
  const std::string backup = side_path(tree, BACKUP_SUFFIX);
  return ka_file_exist(backup) && ka_rename_over(backup, tree.path) == SUCCESS;
}

result create_new_file(trm_tree& tree) {
  if (ka_open_ex(tree.path, file_mode(tree.open_mode), tree.file) != SUCCESS) return FAILURE;
  byte_writer header;
  header.le16(0).le16(TREE_FORMAT_VERSION).le32(0).le32(1).zeros(NEW_FILE_SIZE - 12);
  if (ka_pwrite_all(tree.file.get(), header.written(), 0) != SUCCESS) {
    close_quietly(tree);
    return INVALID_WRITE_SIZE;
  }
  return SUCCESS;
}

// A link to the root may name it by any identifier with the top bit set, or by 0 for none.
result resolve(trm_tree& tree, uint32_t id, trm_node*& link) {
  link = nullptr;
  if (id == 0) return SUCCESS;
  link = find_node(tree, id);
  return link != nullptr ? SUCCESS : INVALID_NODE_ID;
}

struct loaded_links {
  node_links root;
  map<uint32_t, node_links> nodes;
};

// The later of two live records of one node wins: it is the one a rewrite appended.
result take_record(trm_tree& tree, uint32_t offset, const record_info& info, loaded_links& links,
                   bool& root_seen) {
  trm_node* node = nullptr;
  if (info.root_flag != 0) {
    if (root_seen) ignore_result(write_state(tree, tree.root.record_offset, RECORD_DISABLED));
    root_seen = true;
    node = &tree.root;
    links.root = info.links;
  } else {
    if (info.id == 0 || names_root(info.id)) return INVALID_NODE_ID;
    if (auto* existing = map_find_node(tree.nodes, info.id)) {
      ignore_result(write_state(tree, (*existing)->record_offset, RECORD_DISABLED));
      node = existing->get();
    } else {
      auto fresh = trm_take_node();
      if (!fresh) return OUT_OF_MEMORY;
      node = fresh.get();
      node->id = info.id;
      node->tree = &tree;
      DRAVEX_TRY(map_insert_node(tree.nodes, info.id, std::move(fresh)));
    }
    links.nodes[info.id] = info.links;
  }
  copy_info_to_node(info, *node);
  node->record_offset = offset;
  node->changes = 0;
  return SUCCESS;
}

result read_records(trm_tree& tree, loaded_links& links) {
  DRAVEX_TRY(open_tree_file(tree));
  uint64_t size = 0;
  DRAVEX_TRY(ka_filesize(tree.file.get(), size));
  uint64_t offset = TREE_HEADER_SIZE;
  uint32_t disabled = 0;
  bool root_seen = false;
  while (true) {
    std::vector<uint8_t> prefix(RECORD_HEAD_SIZE);
    const result head_read = read_at(tree, prefix, offset);
    if (head_read == END_OF_FILE) break;
    DRAVEX_TRY(head_read);
    const auto head = decode_head(prefix);
    const uint64_t end = offset + RECORD_HEAD_SIZE + head->length;
    if (head->state == RECORD_DISABLED) {
      if (end > size) break;  // an append cut short
      ++disabled;
      offset = end;
      continue;
    }
    prefix.resize(RECORD_PREFIX_SIZE);
    const result info_read = read_at(tree, prefix, offset);
    if (info_read == END_OF_FILE) break;
    DRAVEX_TRY(info_read);
    const auto [_, info] = *decode_prefix(prefix);
    if (head->length != expected_length(info) || info.name_length > MAX_NODE_NAME_LENGTH || end > size) {
      return INVALID_NODE_ID;
    }
    DRAVEX_TRY(take_record(tree, static_cast<uint32_t>(offset), info, links, root_seen));
    offset = end;
  }
  tree.append_offset = static_cast<uint32_t>(offset);
  if (disabled >= DISABLED_RECORDS_FOR_COMPACTION) tree.needs_compaction = true;
  tree.disabled_records = 0;
  return SUCCESS;
}

result link_node(trm_tree& tree, trm_node& node, const node_links& ids) {
  if (!node.root) {
    trm_node* parent = nullptr;
    if (ids.parent == 0 || resolve(tree, ids.parent, parent) != SUCCESS || parent == &node) {
      return INVALID_PARENT_ID;
    }
    node.parent = parent;
    DRAVEX_TRY(resolve(tree, ids.prev, node.prev));
    DRAVEX_TRY(resolve(tree, ids.next, node.next));
  }
  DRAVEX_TRY(resolve(tree, ids.first_child, node.first_child));
  return resolve(tree, ids.last_child, node.last_child);
}

void repair(trm_tree& tree, trm_node& node, uint32_t change) {
  node.changes |= change;
  tree.changed = true;
}

// Walks the child lists from the root without recursion. A list that loops or holds another parent's child
// is damage; the back links and counts follow the forward lists, which are saved first.
result check_structure(trm_tree& tree, set<const trm_node*>& reached) {
  std::vector<trm_node*> pending{&tree.root};
  reached.insert(&tree.root);
  while (!pending.empty()) {
    trm_node* parent = pending.back();
    pending.pop_back();
    trm_node* previous = nullptr;
    uint32_t count = 0;
    for (trm_node* child = parent->first_child; child != nullptr; child = child->next) {
      if (child->parent != parent || !reached.insert(child).second) return INVALID_NODE_ID;
      if (child->prev != previous) {
        child->prev = previous;
        repair(tree, *child, CHANGED_PREV);
      }
      previous = child;
      ++count;
      pending.push_back(child);
    }
    if (parent->last_child != previous) {
      parent->last_child = previous;
      repair(tree, *parent, CHANGED_LAST_CHILD);
    }
    if (parent->child_count != count) {
      parent->child_count = count;
      repair(tree, *parent, CHANGED_CHILD_COUNT);
    }
  }
  return SUCCESS;
}

result trm_build_tree(trm_tree& tree, const loaded_links& links) {
  for (auto& [id, node] : tree.nodes) DRAVEX_TRY(link_node(tree, *node, links.nodes.at(id)));
  DRAVEX_TRY(link_node(tree, tree.root, links.root));
  set<const trm_node*> reached;
  DRAVEX_TRY(check_structure(tree, reached));
  // A node that no list reaches is one whose creation or deletion a kill cut short.
  for (auto it = tree.nodes.begin(); it != tree.nodes.end();) {
    if (reached.contains(it->second.get())) {
      ++it;
      continue;
    }
    ignore_result(write_state(tree, it->second->record_offset, RECORD_DISABLED));
    it = tree.nodes.erase(it);
  }
  return SUCCESS;
}

void reset_root(trm_tree& tree) {
  trm_node& root = tree.root;
  root.parent = root.prev = root.next = root.first_child = root.last_child = nullptr;
  root.child_count = 0;
  root.record_offset = 0;
  root.root = true;
}

result read_counter(trm_tree& tree) {
  uint32_t counter = 0;
  DRAVEX_TRY(trm_get_total_node_num(tree, counter));
  tree.node_counter = counter == 0 ? 1 : counter;
  return SUCCESS;
}

// After the file was replaced under the tree: records of the old file must never be patched in the new one.
result reload_tree(trm_tree& tree) {
  trm_free_nodes(tree);
  DRAVEX_TRY(trm_create_tree_file(tree));
  DRAVEX_TRY(read_counter(tree));
  DRAVEX_TRY(trm_load_nodes_from_file(tree));
  return trm_add_root_to_file(tree);
}

result trm_check_node_file(trm_tree& tree) {
  if (++tree.verification_counter < VERIFICATION_PERIOD) return SUCCESS;
  tree.verification_counter = 0;
  const uint64_t expected = tree.nodes.size() + 1;
  DRAVEX_TRY(open_tree_file(tree));
  uint64_t size = 0;
  DRAVEX_TRY(ka_filesize(tree.file.get(), size));
  if (size >= 1 && size <= NEW_FILE_SIZE) return INVALID_NODE_ID;
  uint64_t live = 0;
  for (uint64_t offset = TREE_HEADER_SIZE; offset + 1 < size;) {
    std::vector<uint8_t> prefix(RECORD_PREFIX_SIZE);
    DRAVEX_TRY(short_read_as(read_at(tree, prefix, offset)));
    const auto [head, info] = *decode_prefix(prefix);
    if (head.state != RECORD_DISABLED) {
      // Files of the first format gave their root the identifier 1: the flag tells the root.
      const trm_node* node = info.root_flag != 0 ? &tree.root : find_node(tree, info.id);
      if (node == nullptr || node->record_offset != offset) return INVALID_NODE_ID;
      for (const uint32_t link : {info.links.parent, info.links.prev, info.links.next, info.links.first_child,
                                  info.links.last_child}) {
        if (link != 0 && find_node(tree, link) == nullptr) return INVALID_NODE_ID;
      }
      ++live;
    }
    offset += RECORD_HEAD_SIZE + uint64_t{head.length};
  }
  return live == expected ? SUCCESS : INVALID_NODE_ID;
}

// Written aside and renamed over the target, so that the target is always whole. The copy is synced, and
// whatever was left at the side file is replaced, never written through.
result copy_aside(const std::string& source, const std::string& side, const std::string& target) {
  if (ka_copy_file(source, side) != SUCCESS) return FAILURE;
  DRAVEX_TRY(ka_rename_over(side, target));
  return ka_sync_parent_dir(target);
}

result trm_backup_file(trm_tree& tree) {
  if (++tree.backup_counter < BACKUP_PERIOD) return SUCCESS;
  tree.backup_counter = 0;
  close_quietly(tree);
  return copy_aside(tree.path, side_path(tree, COMPACTION_SUFFIX), side_path(tree, BACKUP_SUFFIX));
}

result copy_range(int from, int to, uint64_t offset, uint64_t length) {
  constexpr uint64_t BLOCK = 64_KiB;
  std::vector<uint8_t> buffer(std::min(length, BLOCK));
  for (uint64_t done = 0; done < length;) {
    const auto piece = std::span{buffer}.first(std::min(length - done, BLOCK));
    DRAVEX_TRY(short_read_as(ka_pread_all(from, piece, offset + done)));
    DRAVEX_TRY(short_write_as(ka_pwrite_all(to, piece, offset + done)));
    done += piece.size();
  }
  return SUCCESS;
}

// Copies the header and every live record whole into the side file, then renames it over the tree file.
result compact_into(trm_tree& tree, const std::string& side) {
  file_handle source;
  file_handle target;
  if (ka_open_ex(tree.path, open_mode::READ_ONLY, source) != SUCCESS) return FAILURE;
  if (ka_create_fresh(side, target) != SUCCESS) return FAILURE;
  uint64_t size = 0;
  DRAVEX_TRY(ka_filesize(source.get(), size));
  DRAVEX_TRY(copy_range(source.get(), target.get(), 0, TREE_HEADER_SIZE));
  DRAVEX_TRY(ka_grow_file(target.get(), NEW_FILE_SIZE));
  uint64_t written = TREE_HEADER_SIZE;
  for (uint64_t offset = TREE_HEADER_SIZE;;) {
    std::vector<uint8_t> prefix(RECORD_HEAD_SIZE);
    const result read = ka_pread_all(source.get(), prefix, offset);
    if (read == END_OF_FILE) break;
    DRAVEX_TRY(read);
    const auto head = decode_head(prefix);
    const uint64_t length = RECORD_HEAD_SIZE + uint64_t{head->length};
    if (head->state != RECORD_DISABLED) {
      if (offset + length > size) return INVALID_READ_SIZE;
      std::vector<uint8_t> record(length);
      DRAVEX_TRY(short_read_as(ka_pread_all(source.get(), record, offset)));
      DRAVEX_TRY(short_write_as(ka_pwrite_all(target.get(), record, written)));
      written += length;
    }
    offset += length;
  }
  DRAVEX_TRY(target.close());
  DRAVEX_TRY(ka_rename_over(side, tree.path));
  return ka_sync_parent_dir(tree.path);
}

result trm_clear_file_impl(trm_tree& tree) {
  const std::string side = side_path(tree, COMPACTION_SUFFIX);
  const result compacted = compact_into(tree, side);
  tree.append_offset = TREE_HEADER_SIZE;
  tree.last_access = ka_time_ms();
  if (compacted != SUCCESS) {
    ignore_result(ka_delete_file(side));
    return compacted;
  }
  tree.needs_compaction = false;
  return SUCCESS;
}

bool trm_is_tree_file_need_clear_up(const trm_tree& tree) {
  return !tree.file && idle_for(tree.last_access, COMPACTION_IDLE_MS) && tree.needs_compaction;
}

result trm_clear_up_tree_file(trm_tree& tree) {
  if (!trm_is_tree_file_need_clear_up(tree)) return SUCCESS;
  DRAVEX_TRY(trm_close_tree_impl(tree));
  const result compacted = trm_clear_file_impl(tree);
  DRAVEX_TRY(trm_load_nodes_from_file(tree));
  DRAVEX_TRY(trm_add_root_to_file(tree));
  return compacted;
}

// The first format: a 12-byte header with the node count, and records with a 44-byte head.
namespace format1 {

constexpr uint64_t RECORDS_START = 12;
constexpr uint32_t HEAD_SIZE = 44;
constexpr uint32_t ROOT_ID = 1;

struct head {
  uint16_t state;
  uint32_t id;
  node_links links;
  uint32_t child_count, data_length, name_length;
};

head decode(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  head fields{.state = in.le16()};
  in.skip(6);
  fields.id = in.le32();
  fields.links = {.parent = in.le32(),
                  .prev = in.le32(),
                  .next = in.le32(),
                  .first_child = in.le32(),
                  .last_child = in.le32()};
  fields.child_count = in.le32();
  fields.data_length = in.le32();
  fields.name_length = in.le32();
  return fields;
}

std::vector<uint8_t> converted_record(const head& old, std::span<const uint8_t> data,
                                      std::span<const uint8_t> name, uint32_t now) {
  record_info info{.id = old.id,
                   .links = old.links,
                   .child_count = old.child_count,
                   .data_length = old.data_length,
                   .name_length = old.name_length,
                   .root_flag = old.id == ROOT_ID ? 1U : 0U,
                   .data_key = data.empty() ? 0 : ka_generate_hash_from_size_crc_hashvalue(data),
                   .name_key = name.empty() ? 0 : ka_generate_hash_from_size_crc_hashvalue(name),
                   .created = now,
                   .saved = now};
  if (info.links.parent == ROOT_ID) info.links.parent = FIRST_TREE_ID;
  byte_writer out;
  out.bytes(
      encode_prefix({.state = RECORD_LIVE, .length = static_cast<uint32_t>(expected_length(info))}, info));
  out.bytes(data).bytes(name);
  return out.take();
}

result convert_into(trm_tree& tree, const std::string& side) {
  file_handle source;
  file_handle target;
  if (ka_open_ex(tree.path, open_mode::READ_ONLY, source) != SUCCESS) return FAILURE;
  DRAVEX_TRY(ka_create_fresh(side, target));
  uint64_t size = 0;
  DRAVEX_TRY(ka_filesize(source.get(), size));
  std::vector<uint8_t> header(RECORDS_START);
  DRAVEX_TRY(short_read_as(ka_pread_all(source.get(), header, 0)));
  byte_reader fields{header};
  fields.skip(VERSION_OFFSET);
  if (fields.le16() != 1) return FAILURE;
  fields.skip(4);
  uint32_t counter = fields.le32();

  const uint32_t now = tree.last_access;
  uint64_t written = TREE_HEADER_SIZE;
  for (uint64_t offset = RECORDS_START;;) {
    std::vector<uint8_t> bytes(HEAD_SIZE);
    const result read = ka_pread_all(source.get(), bytes, offset);
    if (read == END_OF_FILE) break;
    DRAVEX_TRY(read);
    const head old = decode(bytes);
    offset += HEAD_SIZE;
    const uint64_t body = uint64_t{old.data_length} + old.name_length;
    if (old.state == RECORD_DISABLED) {
      offset += body;
      continue;
    }
    if (old.name_length > MAX_NODE_NAME_LENGTH || offset + body > size || old.id == 0)
      return INVALID_READ_SIZE;
    std::vector<uint8_t> data(old.data_length);
    std::vector<uint8_t> name(old.name_length);
    DRAVEX_TRY(short_read_as(ka_pread_all(source.get(), data, offset)));
    DRAVEX_TRY(short_read_as(ka_pread_all(source.get(), name, offset + data.size())));
    offset += body;
    const auto record = converted_record(old, data, name, now);
    DRAVEX_TRY(short_write_as(ka_pwrite_all(target.get(), record, written)));
    written += record.size();
    // The old count of nodes may lag the identifiers in use; new nodes must not take one of them.
    counter = std::max(counter, old.id);
  }
  byte_writer new_header;
  new_header.le16(0).le16(TREE_FORMAT_VERSION).le32(0).le32(counter).zeros(NEW_FILE_SIZE - 12);
  DRAVEX_TRY(short_write_as(ka_pwrite_all(target.get(), new_header.written().first(TREE_HEADER_SIZE), 0)));
  DRAVEX_TRY(ka_grow_file(target.get(), NEW_FILE_SIZE));
  DRAVEX_TRY(target.close());
  DRAVEX_TRY(ka_rename_over(side, tree.path));
  return ka_sync_parent_dir(tree.path);
}

}  // namespace format1

result trm_convert_old_ver_to_current(trm_tree& tree) {
  const std::string side = side_path(tree, ".cur");
  tree.last_access = ka_time_ms();
  const result converted = format1::convert_into(tree, side);
  tree.append_offset = TREE_HEADER_SIZE;
  tree.needs_compaction = false;
  tree.disabled_records = 0;
  if (converted != SUCCESS) {
    if (ka_file_exist(side)) ignore_result(ka_delete_file(side));
    return converted;
  }
  return open_tree_file(tree);
}

}  // namespace

result trm_create_tree_file(trm_tree& tree) {
  tree.append_offset = TREE_HEADER_SIZE;
  while (ka_file_exist(tree.path)) {
    DRAVEX_TRY(open_tree_file(tree));
    std::vector<uint8_t> start(HEADER_START_SIZE);
    const result read = ka_pread_all(tree.file.get(), start, 0);
    if (read != SUCCESS && read != END_OF_FILE) return read;
    if (read == SUCCESS) {
      byte_reader fields{start};
      fields.skip(VERSION_OFFSET);
      if (fields.le16() > 1) return SUCCESS;
      DRAVEX_TRY(tree.file.close());
      return trm_convert_old_ver_to_current(tree);
    }
    DRAVEX_TRY(tree.file.close());
    if (!trm_recover_file(tree)) break;
  }
  return create_new_file(tree);
}

result trm_load_nodes_from_file(trm_tree& tree) {
  while (true) {
    tree.append_offset = TREE_HEADER_SIZE;
    loaded_links links;
    result loaded = read_records(tree, links);
    if (loaded == SUCCESS) loaded = trm_build_tree(tree, links);
    if (loaded == SUCCESS) return SUCCESS;
    trm_free_nodes(tree);
    if (!is_damage(loaded)) return loaded;
    if (trm_recover_file(tree)) continue;
    DRAVEX_TRY(trm_create_tree_file(tree));
    DRAVEX_TRY(read_counter(tree));
    reset_root(tree);
    return SUCCESS;
  }
}

result trm_save_nodes(trm_tree& tree) {
  if (!tree.changed) return SUCCESS;
  result failed = SUCCESS;
  const auto save = [&](trm_node& node) {
    if (node.changes == 0) return;
    if (const result saved = trm_save_node_to_file(tree, node); saved != SUCCESS && failed == SUCCESS) {
      failed = saved;
    }
  };
  for (auto& [id, node] : tree.nodes) save(*node);
  save(tree.root);
  // Nodes that could not be written keep their changes for the next pass and for the close.
  if (failed != SUCCESS) return failed;
  tree.changed = false;

  if (trm_check_node_file(tree) != SUCCESS) {
    const bool restored = trm_recover_file(tree);
    DRAVEX_TRY(reload_tree(tree));
    if (!restored) return INVALID_NODE_ID;
    return SUCCESS;
  }
  return trm_backup_file(tree);
}

result trm_close_file(trm_tree& tree, bool force) {
  if (!tree.file) return SUCCESS;
  if (!force && !idle_for(tree.last_access, IDLE_CLOSE_MS)) return SUCCESS;
  const result closed = tree.file.close();
  tree.last_access = ka_time_ms();
  return closed;
}

result trm_tree_scheduler_impl(trm_tree& tree) {
  const result saved = trm_save_nodes(tree);
  ignore_result(trm_close_file(tree, false));
  const result compacted = trm_clear_up_tree_file(tree);
  return saved != SUCCESS ? saved : compacted;
}

}  // namespace dravex
