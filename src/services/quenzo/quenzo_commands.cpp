// The builders of the offline-download service's commands and the readers of its replies.
#include "services/quenzo/quenzo_commands.h"

#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/service_identity.h"

namespace dravex {
namespace {

constexpr std::string_view WORKING_SUFFIX = ".tud";
constexpr size_t PEER_ID_FIELD = 16;
constexpr size_t ADDRESS_FIELD = 16;

struct package_ids {
  uint16_t request;
  std::optional<uint16_t> reply;
};

package_ids ids_of(quenzo_package_type type) {
  switch (type) {
    case quenzo_package_type::COMMIT_NEW: return {12, 140};
    case quenzo_package_type::COMMIT_BT: return {13, 141};
    case quenzo_package_type::QUERY: return {3, 131};
    case quenzo_package_type::QUERY_BT_MAIN: return {7, 135};
    case quenzo_package_type::QUERY_BT_SUB_FILES: break;
  }
  return {26, std::nullopt};
}

byte_writer& account_block(byte_writer& out, const quenzo_account& account) {
  return hub_string(out, account.jump_key).le64(account.user_id);
}

std::vector<uint8_t> command_of(quenzo_package_type type, uint32_t sequence, const byte_writer& body) {
  return build_hub_command({.form = hub_form::QUENZO,
                            .sequence = sequence,
                            .word = PRODUCT_FLAG,
                            .command_id = quenzo_request_id(type)},
                           body.written());
}

void skip_strings(byte_reader& in, size_t count) {
  for (size_t i = 0; i < count; ++i) in.skip(in.le32());
}

// A sized entry is read inside its length, so that the service may add fields behind the ones we know.
byte_reader sized_entry(byte_reader& in) {
  return byte_reader{in.bytes(in.le32())};
}

// Reads `count` entries with `read`, which answers whether its entry was whole.
template <typename Read>
void read_list(byte_reader& in, Read read) {
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    if (!read(in)) return in.skip(in.remaining() + 1);  // fails the reader
  }
}

quenzo_figures read_figures(byte_reader& in) {
  quenzo_figures figures;
  for (uint64_t& figure : figures.first) figure = in.le64();
  figures.fifth = in.le32();
  for (uint64_t& figure : figures.second) figure = in.le64();
  figures.tenth = in.le64();
  return figures;
}

bool read_peer(byte_reader& list, std::vector<quenzo_peer_entry>& peers) {
  byte_reader in = sized_entry(list);
  quenzo_peer_entry peer{.peer_id = read_hub_string(in), .address = read_hub_string(in)};
  peer.tcp_port = in.le16();
  peer.udp_port = in.le16();
  peer.capability = static_cast<uint8_t>(in.le32());
  in.skip(sizeof(uint32_t));
  if (!in.ok() || peer.peer_id.size() > PEER_ID_FIELD || peer.address.size() > ADDRESS_FIELD) return false;
  peers.push_back(peer);
  return true;
}

bool read_download_entry(byte_reader& list, std::vector<quenzo_download_entry>& entries) {
  byte_reader in = sized_entry(list);
  quenzo_download_entry entry{.result = in.le32()};
  skip_strings(in, 1);
  in.skip(sizeof(uint64_t));
  skip_strings(in, 1);
  entry.status = in.le32();
  entry.file_size = in.le64();
  in.skip(sizeof(uint32_t));
  entry.status_word = in.le32();
  entry.progress = in.le32();
  in.skip(sizeof(uint32_t));
  entry.url = read_hub_string(in);
  entry.referrer = read_hub_string(in);
  entry.cookie = read_hub_string(in);
  skip_strings(in, 1);
  entry.peer_cid = read_hub_string(in);
  in.skip(sizeof(uint32_t));
  read_list(in, [](byte_reader& urls) {
    skip_strings(urls, 1);
    return urls.ok();
  });
  read_list(in, [&entry](byte_reader& peers) { return read_peer(peers, entry.peers); });
  skip_strings(in, 1);
  in.skip(sizeof(uint64_t));
  if (!in.ok()) return false;
  entries.push_back(std::move(entry));
  return true;
}

bool skip_sized(byte_reader& list) {
  list.skip(list.le32());
  return list.ok();
}

result refused_or(byte_reader& in, uint32_t service_result) {
  if (!in.ok()) return in.status();
  return service_result == 0 ? SUCCESS : static_cast<result>(service_result);
}

}  // namespace

uint16_t quenzo_request_id(quenzo_package_type type) {
  return ids_of(type).request;
}

std::optional<uint16_t> quenzo_reply_id(quenzo_package_type type) {
  return ids_of(type).reply;
}

std::vector<uint8_t> build_commit_new_cmd(uint32_t sequence, const quenzo_account& account,
                                          const quenzo_item& item) {
  byte_writer entry;
  hub_string(entry, item.source);
  hub_string(entry, item.referrer);
  hub_string(entry, {});
  hub_string(entry, item.name);
  entry.le32(0).le32(0);  // neither of the two optional ids is sent
  entry.le64(item.file_size).le32(static_cast<uint32_t>(item.file_type));

  byte_writer body;
  account_block(body, account).u8(account.vip_level).u8(0).le32(1);
  body.le32(static_cast<uint32_t>(entry.size())).bytes(entry.written());
  return command_of(quenzo_package_type::COMMIT_NEW, sequence, body);
}

std::vector<uint8_t> build_commit_bt_cmd(uint32_t sequence, const quenzo_account& account,
                                         std::span<const uint8_t, 20> info_hash, std::string_view title,
                                         std::span<const uint32_t> file_indexes) {
  byte_writer body;
  account_block(body, account).u8(account.vip_level).u8(0);
  hub_string(body, str2hex(info_hash));
  hub_string(body, title);
  hub_string(body, {});
  hub_string(body, {});
  body.le32(static_cast<uint32_t>(file_indexes.size()));
  for (const uint32_t index : file_indexes) body.le32(index);
  return command_of(quenzo_package_type::COMMIT_BT, sequence, body);
}

std::vector<uint8_t> build_query_cmd(uint32_t sequence, const quenzo_account& account,
                                     uint64_t offline_task_id, std::string_view peer_id) {
  byte_writer body;
  account_block(body, account).le32(1).le64(offline_task_id);
  hub_string(body, peer_id.substr(0, PEER_ID_FIELD));
  body.le32(0);
  return command_of(quenzo_package_type::QUERY, sequence, body);
}

std::vector<uint8_t> build_query_bt_main_cmd(uint32_t sequence, const quenzo_account& account,
                                             uint64_t offline_task_id) {
  byte_writer body;
  account_block(body, account).le32(1).le64(offline_task_id);
  return command_of(quenzo_package_type::QUERY_BT_MAIN, sequence, body);
}

std::vector<uint8_t> build_query_bt_sub_files_cmd(uint32_t sequence, const quenzo_account& account,
                                                  uint64_t offline_task_id,
                                                  std::span<const uint32_t> file_indexes,
                                                  std::string_view peer_id) {
  byte_writer body;
  account_block(body, account).le64(offline_task_id).le32(static_cast<uint32_t>(file_indexes.size()));
  for (const uint32_t index : file_indexes) body.le32(index);
  hub_string(body, peer_id.substr(0, PEER_ID_FIELD));
  return command_of(quenzo_package_type::QUERY_BT_SUB_FILES, sequence, body);
}

std::string_view quenzo_item_name(std::string_view gbk_name) {
  if (gbk_name.ends_with(WORKING_SUFFIX)) gbk_name.remove_suffix(WORKING_SUFFIX.size());
  return gbk_name;
}

result read_commit_new_reply(std::span<const uint8_t> body, quenzo_commit_reply& reply) {
  byte_reader in{body};
  const uint32_t service_result = in.le32();
  if (in.ok() && service_result != 0) return static_cast<result>(service_result);
  skip_strings(in, 1);
  reply.figures = read_figures(in);
  read_list(in, [&reply](byte_reader& list) {
    list.skip(sizeof(uint32_t));  // its length, which does not bound it
    quenzo_commit_entry entry{.result = list.le32()};
    skip_strings(list, 1);
    entry.offline_task_id = list.le64();
    skip_strings(list, 4);
    list.skip(sizeof(uint64_t) + 2 * sizeof(uint32_t));
    entry.progress = list.le32();
    skip_strings(list, 3);
    if (list.ok()) reply.entries.push_back(entry);
    return list.ok();
  });
  return refused_or(in, 0);
}

result read_commit_bt_reply(std::span<const uint8_t> body, quenzo_commit_reply& reply) {
  byte_reader in{body};
  const uint32_t service_result = in.le32();
  if (in.ok() && service_result != 0) return static_cast<result>(service_result);
  skip_strings(in, 2);
  std::array<uint64_t, 5> r{};
  for (uint64_t& value : r) value = in.le64();
  reply.figures.first = {r[0], r[1], r[3], r[4]};  // the third is not the host's
  reply.figures.fifth = in.le32();
  for (uint64_t& figure : reply.figures.second) figure = in.le64();
  reply.figures.tenth = in.le64();
  reply.offline_task_id = in.le64();
  read_list(in, [](byte_reader& list) {
    list.skip(sizeof(uint64_t));
    return list.ok();
  });
  read_list(in, skip_sized);
  return refused_or(in, 0);
}

result read_query_reply(std::span<const uint8_t> body, quenzo_query_reply& reply) {
  byte_reader in{body};
  read_list(in, [&reply](byte_reader& list) { return read_download_entry(list, reply.entries); });
  reply.result = in.le16();
  read_list(in, [](byte_reader& list) {
    list.skip(sizeof(uint64_t));
    return list.ok();
  });
  read_list(in, skip_sized);
  return refused_or(in, 0);
}

result read_query_bt_main_reply(std::span<const uint8_t> body, quenzo_bt_main_reply& reply) {
  byte_reader in{body};
  read_list(in, [&reply](byte_reader& list) {
    byte_reader entry_in = sized_entry(list);
    entry_in.skip(sizeof(uint64_t));
    quenzo_bt_main_entry entry{.result = entry_in.le32()};
    skip_strings(entry_in, 1);
    entry.status = entry_in.le32();
    entry.status_word = entry_in.le32();
    entry.progress = entry_in.le32();
    entry_in.skip(sizeof(uint32_t) + sizeof(uint64_t));
    skip_strings(entry_in, 1);
    entry_in.skip(sizeof(uint64_t) + sizeof(uint32_t));
    if (entry_in.ok()) reply.entries.push_back(entry);
    return list.ok() && entry_in.ok();
  });
  reply.result = in.le16();
  return refused_or(in, 0);
}

}  // namespace dravex
