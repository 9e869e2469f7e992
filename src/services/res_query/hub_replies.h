// The readers of the hubs' replies: bytes behind the command id to the sources that they name. A reader
// hands back the sources that it read before a fault, so that they are kept. Any thread.
#pragma once

#include <array>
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

struct hub_server_entry {
  std::string_view url;
  std::string_view referrer;
  uint8_t flag = 0;
};

// What the server hub knows of a file. Nothing but `found` when it knows nothing.
struct server_res_reply {
  bool found = false;
  uint64_t file_size = 0;
  std::optional<content_id> cid;
  std::optional<content_id> gcid;
  std::vector<hub_server_entry> servers;
  std::span<const uint8_t> block_hashes;  // 20 bytes for each block, as sent
  uint32_t level = 0;                     // the first word behind the gcid
  uint32_t block_size = 0;                // the second
  uint8_t flag = 0;                       // the second of the five bytes
  std::string_view suffix;                // the short string
  uint32_t control_value = 0;             // the first of the four words
};

struct bt_info_reply {
  bool found = false;
  uint32_t value = 0;  // nothing more follows when it is 0
  uint64_t file_size = 0;
  content_id cid{};
  std::optional<content_id> gcid;
  std::array<uint32_t, 3> words{};
  std::span<const uint8_t> block_hashes;
};

struct cdn_server {
  std::string_view address;
  uint16_t port = 0;
};

// HUB_REPLY_OUT_OF_RANGE for a field of the wrong size or a reply that ends early; FAILURE for a peer whose
// identifier is not 16 bytes.
result read_peer_res_reply(std::span<const uint8_t> body, peer_res_reply& reply);
result read_tracker_res_reply(std::span<const uint8_t> body, tracker_res_reply& reply);

// HUB_REPLY_OUT_OF_RANGE for a field of the wrong size or a reply that ends early; FAILURE for a server entry
// that runs past its length or names a URL or referrer that is too long, and for a not-found reply with
// bytes behind it. The servers before the fault are kept.
result read_server_res_reply(std::span<const uint8_t> body, server_res_reply& reply);

// FAILURE for a block-hash table shorter than it says.
result read_bt_info_reply(std::span<const uint8_t> body, bt_info_reply& reply);

// The enrolment's answer, which the engine reads through and keeps nothing of. FAILURE for a field that is
// too long or an entry that runs past the reply.
result read_enrollsp1_reply(std::span<const uint8_t> body);

// The servers named between the script marks, up to the first that is not well formed.
[[nodiscard]] std::vector<cdn_server> read_cdn_servers(std::string_view text);

}  // namespace dravex
