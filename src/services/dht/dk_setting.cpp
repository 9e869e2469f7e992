// The node networks' fixed values and each kind's share of them.
#include "services/dht/dk_setting.h"

namespace dravex {
namespace {

constexpr size_t DHT_ID_LENGTH = 20;
constexpr size_t KAD_ID_LENGTH = 16;

dk_setting g_dk_setting;

}  // namespace

dk_setting& dk_settings() {
  return g_dk_setting;
}

void dk_reset_settings() {
  g_dk_setting = {};
}

dk_kind_setting dk_kind_settings(dk_kind kind) {
  const dk_setting& s = g_dk_setting;
  if (kind == dk_kind::DHT) {
    return {.bucket_k = s.dht_bucket_k,
            .max_level = s.dht_bucket_max_level,
            .min_level = s.dht_bucket_min_level,
            .id_length = DHT_ID_LENGTH,
            .nearest_node_max_num = s.dht_get_nearest_node_max_num,
            .node_filter_low_limit = s.dht_node_filter_low_limit,
            .peer_save_num = s.dht_peer_save_num,
            .udp_port = s.dht_udp_port,
            .cfg_path = &s.dht_cfg_path};
  }
  return {.bucket_k = s.kad_bucket_k,
          .max_level = s.kad_bucket_max_level,
          .min_level = s.kad_bucket_min_level,
          .id_length = KAD_ID_LENGTH,
          .nearest_node_max_num = s.kad_get_nearest_node_max_num,
          .node_filter_low_limit = s.kad_node_filter_low_limit,
          .peer_save_num = s.kad_peer_save_num,
          .udp_port = s.kad_udp_port,
          .cfg_path = &s.kad_cfg_path};
}

}  // namespace dravex
