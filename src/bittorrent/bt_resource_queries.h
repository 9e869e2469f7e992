// A BitTorrent task's outside queries: the BitTorrent hub for the content ids of each sub-file as it opens,
// and the torrent's trackers and the node network for peers. The shipped query entries accept their calls
// and never answer; once connect managers may take peers, trackers and the DHT are asked and their peers
// arrive through the module's handler. Failed queries are asked again by 120-second timers. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "p2sp/p2sp_query.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/content_id.h"
#include "services/res_query/res_query.h"

namespace dravex {

struct bt_task;
struct bt_sub_file;

inline constexpr std::chrono::minutes BT_QUERY_RETRY{2};

// What the hubs told of one sub-file. Only the BitTorrent hub's ids make a sub-file worth accelerating.
struct bt_hub_ids {
  query_state state = query_state::none;
  uint32_t value = 0;  // of the hub's last answer
  bool known = false;  // the hub gave valid ids
  std::optional<content_id> cid;
  std::optional<content_id> gcid;
  std::vector<uint8_t> block_ids;  // 20 bytes for each block
  uint32_t block_size = 0;
};

struct bt_queries {
  std::list<uint32_t> hub_files;          // the sub-files whose hub query runs or waits for its retry
  std::optional<uint32_t> hub_asked_for;  // the open sub-file that was asked about last
  scoped_timer hub_retry;
  uint32_t hub_sequence = 0;
  query_state tracker = query_state::none;
  scoped_timer tracker_timer;
  query_state dht = query_state::none;
  scoped_timer dht_timer;
};

// Asks the BitTorrent hub about the sub-file, unless a query for it runs or waits for its retry.
// ZO_INVALID_FILE_INDEX for a file that is not selected.
result bt_query_hub_for_single_file(bt_task& task, uint32_t file_index);
void bt_stop_query_hub(bt_task& task);

// Once a second: a sub-file that has just opened is asked about.
void bt_query_hub_for_open_file(bt_task& task);

// Nothing while a tracker query of the task runs, or for a torrent without trackers.
void bt_start_res_query_bt_tracker(bt_task& task);
void bt_stop_res_query_bt_tracker(bt_task& task);
// Nothing while connect managers admit the origin alone, or while the task's search runs. The search finds
// peers until the task stops; only a refused start counts as an answer.
void bt_start_res_query_dht(bt_task& task);
void bt_stop_res_query_dht(bt_task& task);

// Everything of the above, at the task's stop.
void bt_stop_res_queries(bt_task& task);

// The answers. A failure inside one fails the task.
void bt_query_info_callback(bt_task& task, uint32_t file_index, const hub_answer& answer);
void bt_res_query_bt_tracker_callback(bt_task& task, result outcome);
void bt_res_query_dht_callback(bt_task& task, result outcome);

}  // namespace dravex
