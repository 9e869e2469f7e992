// The node networks' fixed values and each kind's share of them.
#include "services/dht/dk_setting.h"

namespace dravex {
namespace {

// Keeps one record that dk_settings hands out by reference, so a change made through it shows in
// the next dk_kind_settings call, which picks one network's share.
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
  const bool is_dht = kind == dk_kind::DHT;
  const dk_network_setting& s = is_dht ? g_dk_setting.dht : g_dk_setting.kad;
  // The numbers are copies, but cfg_path points into the record and so follows a later change or
  // reset.
  return {.bucket_k = s.bucket_k,
          .max_level = s.bucket_max_level,
          .min_level = s.bucket_min_level,
          .id_length = is_dht ? DHT_ID_LENGTH : KAD_ID_LENGTH,
          .nearest_node_max_num = s.get_nearest_node_max_num,
          .node_filter_low_limit = s.node_filter_low_limit,
          .peer_save_num = s.peer_save_num,
          .udp_port = s.udp_port,
          .cfg_path = &s.cfg_path};
}

}  // namespace dravex
