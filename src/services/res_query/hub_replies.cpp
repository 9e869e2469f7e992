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
constexpr std::string_view SCRIPT_START = "<script>";
constexpr std::string_view SCRIPT_END = "</script>";

std::optional<content_id> content_id_of(std::string_view field) {
  if (field.size() != CID_SIZE) return std::nullopt;
  content_id id{};
  std::ranges::copy(bytes_of(field), id.begin());
  return id;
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
