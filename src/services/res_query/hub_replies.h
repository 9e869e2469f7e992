// The readers of the hubs' replies: bytes behind the command id to the sources that they name. A reader
// hands back the sources that it read before a fault, so that they are kept. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

struct hub_peer {
  std::string_view peer_id;  // 16 characters
  uint32_t address = 0;      // network order
  uint16_t tcp_port = 0;
  std::optional<uint16_t> udp_port;
  uint8_t flag = 0;
  uint32_t capability = 0;
};

struct peer_res_reply {
  uint8_t result = 0;  // the hub's; nothing else follows unless it is 0
  std::optional<content_id> cid;
  uint64_t file_size = 0;
  content_id gcid{};
  std::vector<hub_peer> peers;
};

struct tracker_res_reply {
  uint8_t result = 0;
  std::vector<hub_peer> peers;
  uint32_t tracker_value = 0;  // the second word behind the peers
};

struct cdn_server {
  std::string_view address;
  uint16_t port = 0;
};

// HUB_REPLY_OUT_OF_RANGE for a field of the wrong size or a reply that ends early; FAILURE for a peer whose
// identifier is not 16 bytes.
result read_peer_res_reply(std::span<const uint8_t> body, peer_res_reply& reply);
result read_tracker_res_reply(std::span<const uint8_t> body, tracker_res_reply& reply);

// The servers named between the script marks, up to the first that is not well formed.
[[nodiscard]] std::vector<cdn_server> read_cdn_servers(std::string_view text);

}  // namespace dravex
