// The fixed values of the two node networks, the BitTorrent DHT and the eMule KAD network, in one record.
// Nothing in the engine writes it; a test sets ports, node-file paths, bootstrap hosts and the tick before
// it starts a manager. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dravex {

enum class dk_kind : uint32_t { DHT = 0, KAD = 1 };
inline constexpr size_t DK_KINDS = 2;

constexpr size_t kind_index(dk_kind kind) {
  return static_cast<size_t>(kind);
}

// The values that each network has of its own.
struct dk_network_setting {
  uint32_t bucket_k = 0;
  uint32_t bucket_max_level = 0;
  uint32_t bucket_min_level = 4;
  std::string cfg_path;
  uint32_t peer_save_num = 512;
  uint16_t udp_port = 0;
  uint32_t get_nearest_node_max_num = 0;
  uint32_t node_filter_low_limit = 0;
};

// Counts of manager ticks unless a unit is named.
struct dk_setting {
  uint32_t time_out_interval_ms = 5000;
  uint32_t ping_tick_cycle = 12;
  uint32_t find_empty_bucket_cycle = 5;
  uint32_t empty_bucket_find_node_max_num = 3;
  uint32_t node_max_old_times = 3;
  uint32_t node_old_seconds = 120;
  uint32_t max_wait_ping_num = 150;
  uint64_t can_split_max_distance = 1;
  uint32_t min_node_num = 2;
  uint32_t res_query_interval = 360;
  uint32_t once_find_node_num = 30;
  uint32_t find_node_from_rt_low_limit = 16;
  uint32_t find_node_idle_count = 12;
  uint32_t find_node_retry_times = 4;
  uint32_t manager_idle_count = 60;
  uint32_t root_node_interval = 24;
  uint32_t ping_root_node_max_times = 6;
  uint32_t avg_node_num = 128;
  uint32_t socket_packet_max_num = 50;
  uint32_t find_node_max_num = 600;
  uint32_t filter_cycle = 40;

  dk_network_setting dht{.bucket_k = 8,
                         .bucket_max_level = 160,
                         .cfg_path = "./dht.cfg",
                         .udp_port = 666,
                         .get_nearest_node_max_num = 8,
                         .node_filter_low_limit = 16};
  std::string dht_boot_host = "router.bittorrent.com:6881;router.utorrent.com:6881;";
  // Where a DHT announce tells peers to connect; without it, the transfer layer's TCP port, which tracker
  // announces name too.
  std::optional<uint16_t> dht_peer_port;

  dk_network_setting kad{.bucket_k = 20,
                         .bucket_max_level = 128,
                         .cfg_path = "./kad.cfg",
                         .udp_port = 888,
                         .get_nearest_node_max_num = 50,
                         .node_filter_low_limit = 40};
  uint16_t kad_tcp_port = 22;  // peers read it from our details, though nothing listens there
};

inline constexpr size_t DK_PATH_FIELD = 512;
inline constexpr size_t DK_BOOT_HOST_FIELD = 4096;

// The module's record; its values stand until the module's stop.
[[nodiscard]] dk_setting& dk_settings();
void dk_reset_settings();

// The values that differ by kind.
struct dk_kind_setting {
  uint32_t bucket_k;
  uint32_t max_level;
  uint32_t min_level;
  size_t id_length;
  uint32_t nearest_node_max_num;
  uint32_t node_filter_low_limit;
  uint32_t peer_save_num;
  uint16_t udp_port;
  const std::string* cfg_path;
};

[[nodiscard]] dk_kind_setting dk_kind_settings(dk_kind kind);

}  // namespace dravex
