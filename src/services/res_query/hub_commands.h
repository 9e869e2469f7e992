// The queries that the hub devices carry: each body field by field behind its header, and the CDN manager's
// plain request. Which values a server makes of the fields is its own affair; the builders fill them from
// what the caller knows of the file and of the engine. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/content_id.h"

namespace dravex {

inline constexpr uint16_t SERVER_RES_COMMAND = 2001;
inline constexpr uint16_t SERVER_RES_REPLY = 2002;
inline constexpr uint8_t PEER_RES_COMMAND = 59;
inline constexpr uint8_t PEER_RES_REPLY = 60;
inline constexpr uint8_t TRACKER_RES_COMMAND = 22;
inline constexpr uint8_t TRACKER_RES_REPLY = 236;
inline constexpr uint16_t BT_INFO_COMMAND = 4001;
inline constexpr uint16_t BT_INFO_REPLY = 4002;
inline constexpr uint16_t ENROLLSP1_REPLY = 1006;

// What a caller knows of the file it asks about; an all-zero id is an unknown one.
struct hub_query {
  std::string_view url;
  std::string_view referrer;
  content_id cid{};
  content_id gcid{};  // or a torrent's info hash, for the BitTorrent hub
  uint64_t file_size = 0;
  uint32_t file_index = 0;
  uint32_t tracker_value = 0;  // what the tracker server said last time
};

// The engine, as each query names it.
struct hub_asker {
  std::string_view peer_id;    // 16 characters
  uint32_t local_address = 0;  // network order
  uint16_t tcp_port = 0;
};

// Each is the plain command with its header.
[[nodiscard]] std::vector<uint8_t> build_query_server_res_cmd(uint32_t sequence, const hub_query& query,
                                                              const hub_asker& asker);
[[nodiscard]] std::vector<uint8_t> build_query_peer_res_cmd(uint32_t sequence, const hub_query& query,
                                                            const hub_asker& asker);
[[nodiscard]] std::vector<uint8_t> build_query_tracker_res_cmd(uint32_t sequence, const hub_query& query,
                                                               const hub_asker& asker);
[[nodiscard]] std::vector<uint8_t> build_query_bt_info_cmd(uint32_t sequence, const hub_query& query,
                                                           const hub_asker& asker);

// A whole HTTP request, sent as it is.
[[nodiscard]] std::string build_query_cdn_manager_info_cmd(const content_id& gcid, std::string_view host);

}  // namespace dravex
