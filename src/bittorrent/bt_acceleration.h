// Acceleration of one sub-file from ordinary sources: once the BitTorrent hub has given a sub-file's content
// ids, the sub-file is to the rest of the engine a file with a cid and a gcid. A sub connect manager of the
// task's is made for it, the server hub, peer hub, VIP hub, tracker server and partner CDN are asked for
// sources, and their pipes fetch the sub-file's units beside the peers, through the task's own put path, so
// that every piece is still verified. One sub-file of a task at a time, the largest first. The shipped query
// entries never answer, so the answers below are what a client that reached its servers would call.
// Core thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "p2sp/p2sp_query.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "services/hub_framing/hub_settings.h"
#include "services/res_query/res_query.h"

namespace dravex {

struct bt_task;
struct bt_sub_file;

// The host sees these numbers.
enum class acceleration_state : uint32_t { none = 0, accelerating = 1, ended = 4 };

inline constexpr std::chrono::minutes ACCELERATION_RETRY{2};
inline constexpr uint32_t MAX_SERVER_HUB_QUERIES = 2;

struct bt_file_task_info {
  explicit bt_file_task_info(uint32_t index) : file_index{index} {}

  const uint32_t file_index;
  scoped_timer retry;
  uint32_t tracker_value = 0;  // the tracker server's last, sent with its next query
  uint32_t shub_sequence = 0;
  uint32_t shub_attempts = 0;
  query_state shub = query_state::none;
  query_state peer_hub = query_state::none;
  query_state tracker = query_state::none;
  query_state partner_cdn = query_state::none;
  query_state vip_hub = query_state::none;
  bool gcid_known_at_start = false;
  bool block_ids_confirmed = false;
  uint32_t shub_value = 0;
};

// Once a second while the task runs and nothing is accelerated: the largest candidate, the lowest index
// among equals; then the offline-download service, when it holds the whole torrent.
result bt_start_next_accelerate(bt_task& task);

// BT_ERR_GENERAL, and the sub-file is not tried again, unless it is downloading with its file open.
result bt_start_accelerate(bt_task& task, bt_sub_file& sub_file);

// DT_ERR_GETTING_CID while the sub-file's cid is not known.
result bt_start_res_query_accelerate(bt_task& task, bt_file_task_info& accelerated);

// Nothing for a sub-file that is not accelerated.
void bt_stop_accelerate(bt_task& task, uint32_t file_index);
void bt_clear_accelerate(bt_task& task);

// Once a second, after the sub-files' refresh: an acceleration ends when its sub-file is done, goes back
// to waiting (and may then be chosen again) or its sources have all gone quiet.
void bt_refresh_accelerations(bt_task& task);

// The answers.
void bt_res_query_shub_callback(bt_task& task, uint32_t file_index, const hub_answer& answer);
// The peer hub, VIP hub, tracker server and partner CDN.
void bt_res_query_sources_callback(bt_task& task, uint32_t file_index, hub_server_kind kind,
                                   const hub_answer& answer);

}  // namespace dravex
