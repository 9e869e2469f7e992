// The tuning of all connect managers. No file stands behind it: these values are the configuration, and a
// change takes effect at the next use. Speeds are in bytes per second. Core thread only.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

namespace dravex {

struct connect_manager_setting {
  // The pipes of one connect manager, without those of its CDN list.
  uint32_t max_pipe_num = 15;
  uint32_t max_server_pipe_num = 15;
  uint32_t max_peer_pipe_num = 15;
  uint32_t max_connecting_pipe_num = 15;
  uint32_t max_connecting_server_pipe_num = 15;
  uint32_t max_connecting_peer_pipe_num = 15;
  uint32_t max_pipe_num_each_server = 3;
  uint32_t max_pipe_num_zarnik_server = 3;
  uint32_t magnet_max_pipe_num = 3;

  // Retries. Intervals are in seconds.
  uint32_t max_res_retry_times = 3;
  uint32_t max_orgin_res_retry_times = 100;
  uint32_t retry_res_init_score = 2000;
  uint32_t retry_res_score_ratio = 2048;
  uint32_t pipe_retry_interval_time = 2;
  uint32_t server_pipe_max_retry_interval_time = 60;
  uint32_t status_idle_ticks = 60;

  // Admission.
  bool is_only_using_origin_server = true;  // connect managers start in origin-only mode and cannot leave it
  bool is_enable_server_download = true;
  bool is_enable_http_download = true;
  bool is_enable_ftp_download = true;
  bool is_enable_peer_download = true;
  bool is_enable_p2p_download = true;
  bool is_enable_bt_download = true;
  bool is_enable_p2p_tcp = true;
  bool is_enable_p2p_same_nat = true;
  bool is_enable_p2p_tcp_broker = true;
  bool is_enable_p2p_udp_broker = true;
  bool is_enable_p2p_udt = true;
  bool is_enable_punch_hole = true;
  uint32_t max_res_num = 400;  // of all connect managers together
  uint32_t min_res_num = 20;   // what each may hold all the same

  // Asking for more resources.
  uint32_t need_idle_server_res_num = 25;
  uint32_t need_idle_peer_res_num = 25;
  uint32_t need_retry_peer_res_num = 50;
  uint32_t refuse_more_res_speed_limit = 2_MiB;

  // A second chance for destroyed and discarded resources, when the speed has collapsed.
  uint32_t clear_hash_map_speed_ratio = 4;
  uint32_t clear_hash_map_ticks = 10;
  uint32_t discard_res_max_use_num = 3;
  uint32_t discard_res_use_limit = 10;

  // The slow-pipe filter.
  uint32_t pipe_speed_test_time = 20000;  // milliseconds before a pipe is judged
  uint32_t task_speed_filter_ratio = 90;  // percent
  uint32_t filt_speed = 40_KiB;           // a faster pipe is never slow
  uint32_t filt_max_speed = 10_KiB;       // a pipe that was once faster gets strikes first
  uint32_t filt_max_speed_time = 3;
  uint32_t pipes_num_low_limit = 5;

  // The scores of choked pipes.
  uint32_t choke_res_level_standard = 8;
  uint32_t choke_res_time_span = 20000;  // milliseconds
  uint32_t choke_res_speed_span = 10_KiB;
  uint32_t excellent_choke_res_speed = 30_KiB;

  // The global strategy.
  bool is_use_global_strategy = false;
  uint32_t global_task_test_time = 60000;  // milliseconds before it takes a connect manager over
  uint32_t global_dispatch_period = 4;
  uint32_t global_normal_speed_ratio = 20;  // percent
  uint32_t global_max_pipe_num = 128;
  uint32_t global_test_speed_pipe_num = 5;
  uint32_t global_max_filter_pipe_num = 15;
  uint32_t global_pipes_num_low_limit = 2;
  bool is_slow_speed_core = false;  // the dispatch fails after max_idle_core_ticks passes without speed
  uint32_t max_idle_core_ticks = 180;
};

[[nodiscard]] connect_manager_setting& cm_setting();

void cm_set_settings_max_pipe(uint32_t pipes);
void cm_set_normal_dispatch_pipe(uint32_t pipes);

// The host's limit of connections for each task. A fifth of it becomes the limit of pipes, and that is what
// is read back. Under the global strategy it is the limit of all tasks together.
void cm_set_task_max_pipe(uint32_t connections);
[[nodiscard]] uint32_t cm_get_task_max_pipe();

}  // namespace dravex
