// The readers of the hubs' replies.
#include "services/res_query/hub_replies.h"

#include <algorithm>
#include <charconv>

#include "platform/codecs/byte_buffer.h"
#include "services/hub_framing/hub_command.h"

namespace dravex {
namespace {

constexpr size_t PEER_ID_FIELD = 16;
constexpr size_t TRACKER_PEER_LENGTH = 34;
constexpr size_t MAX_CDN_ADDRESS = 128;
constexpr size_t MAX_CDN_PORT_DIGITS = 8;
constexpr size_t MAX_SERVER_URL = 4095;
constexpr size_t MAX_SUFFIX = 15;
constexpr size_t MAX_ENROLMENT_NAME = 23;
constexpr size_t MAX_ENROLMENT_TEXT = 255;
constexpr size_t MAX_ENROLMENT_ENTRY_TEXT = 127;
constexpr uint32_t MAX_ENROLMENT_ENTRY_VALUE = 4095;
constexpr std::string_view SCRIPT_START = "<script>";
constexpr std::string_view SCRIPT_END = "</script>";

std::optional<content_id> content_id_of(std::string_view field) {
  if (field.size() != CID_SIZE) return std::nullopt;
  content_id id{};
  std::ranges::copy(bytes_of(field), id.begin());
  return id;
}

// Empty, or a content id: any other length is out of range.
bool read_optional_cid(byte_reader& in, std::optional<content_id>& id) {
  const std::string_view field = read_hub_string(in);
  if (!in.ok() || (!field.empty() && field.size() != CID_SIZE)) return false;
  id = content_id_of(field);
  return true;
}

result read_server_entry(std::span<const uint8_t> bytes, hub_server_entry& server) {
  byte_reader in{bytes};
  server.url = read_hub_string(in);
  server.referrer = read_hub_string(in);
  if (server.url.size() > MAX_SERVER_URL || server.referrer.size() > MAX_SERVER_URL) return FAILURE;
  in.skip(4 + 1 + 4 + 1 + 1 + 1 + 4 + 1 + 4 + 1);
  server.flag = in.u8();
  return in.ok() ? SUCCESS : FAILURE;
}

// A count, then that many entries, each inside the length that it starts with.
template <typename Entry>
result read_sized_entries(byte_reader& in, const Entry& read_entry) {
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = in.le32();
    if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
    if (length > in.remaining()) return FAILURE;
    byte_reader entry{in.bytes(length)};
    if (!read_entry(entry) || !entry.ok()) return FAILURE;
  }
  return in.ok() ? SUCCESS : HUB_REPLY_OUT_OF_RANGE;
}

// The next strings, none longer than `longest`.
bool short_texts(byte_reader& in, size_t count, size_t longest) {
  for (size_t i = 0; i < count; ++i)
    if (read_hub_string(in).size() > longest) return false;
  return true;
}

result read_peer_entry(byte_reader& list, hub_peer& peer) {
  byte_reader in{list.bytes(list.le32())};
  if (!list.ok()) return HUB_REPLY_OUT_OF_RANGE;
  peer.peer_id = read_hub_string(in);
  if (!in.ok() || peer.peer_id.size() != PEER_ID_FIELD) return FAILURE;
  in.skip(in.le32());
  peer.address = in.le32();  // as sent, which is network order
  peer.tcp_port = in.le16();
  if (in.remaining() > 1) {
    peer.udp_port = in.le16();
    peer.flag = in.u8();
    in.skip(1);
    peer.capability = in.le32();
  } else {
    peer.capability = in.u8();
  }
  return in.ok() ? SUCCESS : FAILURE;
}

}  // namespace

result read_peer_res_reply(std::span<const uint8_t> body, peer_res_reply& reply) {
  byte_reader in{body};
  reply.result = in.u8();
  if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
  if (reply.result != 0) return in.remaining() == 0 ? SUCCESS : HUB_REPLY_OUT_OF_RANGE;
  const std::string_view cid = read_hub_string(in);
  if (!cid.empty() && cid.size() != CID_SIZE) return HUB_REPLY_OUT_OF_RANGE;
  reply.cid = content_id_of(cid);
  reply.file_size = in.le64();
  const std::optional<content_id> gcid = content_id_of(read_hub_string(in));
  if (!in.ok() || !gcid) return HUB_REPLY_OUT_OF_RANGE;
  reply.gcid = *gcid;
  in.skip(1);
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    hub_peer peer;
    DRAVEX_TRY(read_peer_entry(in, peer));
    reply.peers.push_back(peer);
  }
  in.skip(sizeof(uint32_t) + sizeof(uint16_t));
  return in.ok() ? SUCCESS : HUB_REPLY_OUT_OF_RANGE;
}

result read_tracker_res_reply(std::span<const uint8_t> body, tracker_res_reply& reply) {
  byte_reader in{body};
  reply.result = in.u8();
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    byte_reader entry{in.bytes(TRACKER_PEER_LENGTH)};
    if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
    if (entry.le32() != PEER_ID_FIELD) return FAILURE;
    hub_peer peer{.peer_id = entry.text(PEER_ID_FIELD), .address = entry.le32(), .tcp_port = entry.le16()};
    peer.udp_port = entry.le16();
    peer.flag = entry.u8();
    entry.skip(1);
    peer.capability = entry.le32();
    reply.peers.push_back(peer);
  }
  in.skip(sizeof(uint32_t));
  reply.tracker_value = in.le32();
  in.skip(sizeof(uint16_t));
  return in.ok() ? SUCCESS : HUB_REPLY_OUT_OF_RANGE;
}

result read_server_res_reply(std::span<const uint8_t> body, server_res_reply& reply) {
  byte_reader in{body};
  reply.found = in.u8() != 0;
  if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
  if (!reply.found) {
    if (in.le32() == 1) in.skip(sizeof(uint32_t));
    if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
    return in.remaining() == 0 ? SUCCESS : FAILURE;
  }
  reply.file_size = in.le64();
  if (!read_optional_cid(in, reply.cid)) return HUB_REPLY_OUT_OF_RANGE;
  in.skip(sizeof(uint64_t));
  // The servers are read once the rest of the reply has proved sound.
  std::vector<std::span<const uint8_t>> entries;
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count && in.ok(); ++i) entries.push_back(in.bytes(in.le32()));
  in.skip(1);
  if (!read_optional_cid(in, reply.gcid)) return HUB_REPLY_OUT_OF_RANGE;
  reply.level = in.le32();
  reply.block_size = in.le32();
  in.skip(1);
  reply.block_hashes = in.bytes(in.le32());
  in.skip(4 + 4);
  reply.control_value = in.le32();
  in.skip(3 * 4 + 1 + 4 + 1);
  reply.flag = in.u8();
  in.skip(3);
  reply.suffix = read_hub_string(in);
  if (reply.suffix.size() > MAX_SUFFIX) return HUB_REPLY_OUT_OF_RANGE;
  in.skip(4 + 1 + 1);
  if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
  for (const std::span<const uint8_t> entry : entries) {
    hub_server_entry server;
    DRAVEX_TRY(read_server_entry(entry, server));
    if (server.url.find('\0') == std::string_view::npos) reply.servers.push_back(server);
  }
  return SUCCESS;
}

result read_bt_info_reply(std::span<const uint8_t> body, bt_info_reply& reply) {
  byte_reader in{body};
  reply.found = in.u8() != 0;
  if (reply.found) reply.value = in.le32();
  if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
  if (!reply.found || reply.value == 0) return SUCCESS;
  reply.file_size = in.le64();
  const std::optional<content_id> cid = content_id_of(read_hub_string(in));
  if (!in.ok() || !cid) return HUB_REPLY_OUT_OF_RANGE;
  reply.cid = *cid;
  if (!read_optional_cid(in, reply.gcid)) return HUB_REPLY_OUT_OF_RANGE;
  for (uint32_t& word : reply.words) word = in.le32();
  const uint32_t table_length = in.le32();
  if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
  reply.block_hashes = in.bytes(table_length);
  return in.ok() ? SUCCESS : FAILURE;
}

result read_enrollsp1_reply(std::span<const uint8_t> body) {
  byte_reader in{body};
  const bool found = in.u8() != 0;
  if (!in.ok()) return HUB_REPLY_OUT_OF_RANGE;
  if (!found) return SUCCESS;
  if (!short_texts(in, 1, MAX_ENROLMENT_NAME)) return FAILURE;
  in.skip(1);
  if (!short_texts(in, 2, MAX_ENROLMENT_TEXT)) return FAILURE;
  DRAVEX_TRY(read_sized_entries(
      in, [](byte_reader& entry) { return short_texts(entry, 3, MAX_ENROLMENT_ENTRY_TEXT); }));
  DRAVEX_TRY(read_sized_entries(in, [](byte_reader& entry) {
    const bool small = entry.le32() <= MAX_ENROLMENT_ENTRY_VALUE;
    entry.skip(4 + 4);
    return small;
  }));
  in.skip(4);
  return in.ok() ? SUCCESS : HUB_REPLY_OUT_OF_RANGE;
}

std::vector<cdn_server> read_cdn_servers(std::string_view text) {
  std::vector<cdn_server> servers;
  const size_t start = text.find(SCRIPT_START);
  const size_t end = text.find(SCRIPT_END);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return servers;
  std::string_view rest = text.substr(start + SCRIPT_START.size(), end - start - SCRIPT_START.size());
  constexpr std::string_view OPENING = "{ip:\"";
  constexpr std::string_view MIDDLE = "\",port:";
  while (true) {
    const size_t open = rest.find(OPENING);
    if (open == std::string_view::npos) return servers;
    rest.remove_prefix(open + OPENING.size());
    const size_t quote = rest.find(MIDDLE);
    const size_t close = rest.find('}');
    if (quote == std::string_view::npos || close == std::string_view::npos || close < quote) return servers;
    const std::string_view address = rest.substr(0, quote);
    const std::string_view digits = rest.substr(quote + MIDDLE.size(), close - quote - MIDDLE.size());
    uint16_t port = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (address.size() > MAX_CDN_ADDRESS || digits.size() > MAX_CDN_PORT_DIGITS || digits.empty() ||
        error != std::errc{} || stop != digits.data() + digits.size())
      return servers;
    servers.push_back({address, port});
    rest.remove_prefix(close + 1);
  }
}

}  // namespace dravex
