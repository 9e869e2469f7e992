// The acceleration of a torrent's sub-files from ordinary sources: their queries, answers and retries.
#include "bittorrent/bt_acceleration.h"

#include <algorithm>
#include <vector>

#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/global_dispatch.h"
#include "p2sp/p2sp_task.h"
#include "services/quenzo/quenzo_client.h"

namespace dravex {
namespace {

using enum query_state;

// The progress of an offline copy that holds the whole torrent.
constexpr uint32_t QUENZO_COMPLETE_PROGRESS = 10000;

// The null return is how a late answer or timer tick learns that the acceleration has ended, so
// callers test it before touching the record.
bt_file_task_info* accelerated_of(bt_task& task, uint32_t file_index) {
  const auto found = task.accelerated.find(file_index);
  return found == task.accelerated.end() ? nullptr : found->second.get();
}

// An index that the task does not have counts as not downloading, so callers may then use at() on
// it without a throw.
bool is_downloading(const bt_task& task, uint32_t file_index) {
  const auto found = task.sub_files.find(file_index);
  return found != task.sub_files.end() && found->second.status == sub_file_status::DOWNLOADING;
}

// Only a sub-file whose acceleration is still none passes. One that has ended stays out until
// bt_refresh_accelerations sets it back to none.
bool is_candidate(const bt_sub_file& sub_file) {
  return sub_file.size > 0 && sub_file.status == sub_file_status::DOWNLOADING &&
         sub_file.acceleration == acceleration_state::none && sub_file.hub.state == answered &&
         sub_file.hub.known;
}

// A speed-up pipe's own space is its sub-file's.
pipe_range as_pipe_range(sub_file_range units) {
  return {units.index, units.num};
}
sub_file_range as_sub_file_range(pipe_range units) {
  return {units.index, units.num};
}

// A speed-up pipe counts the sub-file's own units; the dispatcher and the task's put path count the padded
// space, in which every file starts on a unit of its own.
pipe_function_table speedup_functions(bt_task& task, uint32_t file_index) {
  // Works on a copy of the task's own table, so the ordinary pipes keep their functions. The
  // layout is captured by reference, so the task has to outlive the sub connect manager that gets
  // this table.
  pipe_function_table table = task.connections.interface.functions;
  table.get_dispatcher_range = [&layout = task.layout, file_index](range units) {
    return as_pipe_range(padded_to_sub_file(layout, file_index, units));
  };
  // For a file whose first padded unit is 10, the pipe's unit 2 becomes unit 12 here, and
  // get_dispatcher_range turns 12 back into 2.
  table.set_dispatcher_range = [&layout = task.layout, file_index](pipe_range units) {
    return sub_file_to_padded(layout, file_index, as_sub_file_range(units));
  };
  table.get_file_size = [size = task.sub_files.at(file_index).size] { return size; };
  if (table.put_data) {
    // The capture takes the old function by value before the assignment replaces it, so the new
    // one forwards to the task's put path and not to itself. The units have to be shifted before
    // that call, or the data would be filed under another file's units.
    table.put_data = [put = table.put_data, &layout = task.layout, file_index](data_pipe& pipe,
                                                                               range_data_buffer piece) {
      piece.units = sub_file_to_padded(layout, file_index, as_sub_file_range(in_pipe_space(piece.units)));
      return put(pipe, std::move(piece));
    };
  }
  return table;
}

void handle_retry(bt_task& task, uint32_t file_index);

void start_retry_timer(bt_task& task, bt_file_task_info& accelerated) {
  // Several answers may arrive close together. A timer that already runs is left alone, so a later
  // answer does not push the next retry back.
  if (accelerated.retry.is_running()) return;
  const uint32_t file_index = accelerated.file_index;
  accelerated.retry.start_repeating(ACCELERATION_RETRY,
                                    [&task, file_index] { handle_retry(task, file_index); });
}

void handle_retry(bt_task& task, uint32_t file_index) {
  bt_file_task_info* accelerated = accelerated_of(task, file_index);
  // A tick that finds nothing to do leaves the timer running, so the need for sources is looked at
  // again at the next one.
  if (accelerated == nullptr || !is_downloading(task, file_index) || !cm_is_global_need_more_res()) return;
  // A need for either kind is enough to go on, since bt_start_res_query_accelerate tests each kind
  // again before it asks a hub.
  if (!cm_is_need_more_server_res(task.connections, file_index) &&
      !cm_is_need_more_peer_res(task.connections, file_index))
    return;
  if (bt_start_res_query_accelerate(task, *accelerated) != SUCCESS) bt_stop_accelerate(task, file_index);
}

// Every answer and the retry timer name the sub-file by its index, so that none reaches a record that went.
template <typename Handler>
query_callback answer_for(uint32_t file_index, Handler handler) {
  // The callback holds no pointer to the record, only the index, and the handler looks the record
  // up again. An owner for which bt_task_of gives null has its answer dropped.
  return [file_index, handler](download_task& owner, result outcome) {
    if (bt_task* task = bt_task_of(owner)) handler(*task, file_index, hub_answer{.outcome = outcome});
  };
}

result ask_for_sources(bt_task& task, bt_file_task_info& accelerated, query_state& state,
                       result (*entry)(download_task&, const query_callback&, const hub_query&),
                       hub_server_kind kind, const hub_query& query) {
  // A hub with a query under way is not asked a second time, and having enough peer sources is no
  // error either: both leave the state as it was.
  if (state == running || !cm_is_need_more_peer_res(task.connections, accelerated.file_index)) return SUCCESS;
  state = running;
  const result sent = entry(task,
                            answer_for(accelerated.file_index,
                                       [kind](bt_task& owner, uint32_t index, const hub_answer& answer) {
                                         bt_res_query_sources_callback(owner, index, kind, answer);
                                       }),
                            query);
  // A failed send is noted in this hub's state only. SUCCESS is still returned, so that the caller
  // goes on to the next hub and the acceleration is not stopped for one hub.
  if (sent != SUCCESS) state = failed;
  return SUCCESS;
}

void cancel_if_running(bt_task& task, query_state& state, hub_server_kind kind) {
  // Only a query under way is withdrawn, but the state becomes cancelled in every case, also for a
  // hub that was never asked or has answered.
  if (state == running) ignore_result(res_query_cancel(task, static_cast<uint32_t>(kind)));
  state = cancelled;
}

void stop_queries(bt_task& task, bt_file_task_info& accelerated) {
  cancel_if_running(task, accelerated.shub, hub_server_kind::SERVER_HUB);
  cancel_if_running(task, accelerated.peer_hub, hub_server_kind::PEER_HUB);
  cancel_if_running(task, accelerated.vip_hub, hub_server_kind::VIP_HUB);
  cancel_if_running(task, accelerated.tracker, hub_server_kind::TRACKER);
  cancel_if_running(task, accelerated.partner_cdn, hub_server_kind::PARTNER_CDN);
}

// The block ids of the answer against those that the sub-file has; a sub-file without any takes them.
void take_block_ids(bt_task& task, bt_sub_file& sub_file, bt_file_task_info& accelerated,
                    const server_res_reply& reply) {
  bt_hub_ids& hub = sub_file.hub;
  if (!reply.block_hashes.empty()) {
    cm_create_sub_manager_pipes(task.connections, sub_file.index);
    // Block ids that the sub-file already has are never overwritten. If the answer's differ, they
    // are left as they are and block_ids_confirmed is not set by this answer.
    if (hub.block_ids.empty()) {
      hub.block_ids.assign(reply.block_hashes.begin(), reply.block_hashes.end());
      hub.block_size = reply.block_size;
      accelerated.block_ids_confirmed = true;
      bfm_set_hub_return_info(task, sub_file);
    } else if (std::ranges::equal(hub.block_ids, reply.block_hashes)) {
      accelerated.block_ids_confirmed = true;
    }
    return;
  }
  // With no block ids from either side the acceleration ends here, which destroys the record: the
  // caller's reference to it is dead afterwards.
  if (hub.block_ids.empty()) bt_stop_accelerate(task, sub_file.index);
}

}  // namespace

result bt_start_next_accelerate(bt_task& task) {
  bt_sub_file* chosen = nullptr;
  for (auto& [index, sub_file] : task.sub_files) {  // in index order: the first of equal sizes stays
    // With sizes 5, 9 and 9 at indexes 0, 1 and 2, index 1 is chosen: 9 beats 5, and the second 9
    // is not greater than the first.
    if (is_candidate(sub_file) && (chosen == nullptr || sub_file.size > chosen->size)) chosen = &sub_file;
  }
  // An error returns before the offline service is asked. The sub-file that failed is marked ended
  // by then, so the next call picks another candidate.
  if (chosen != nullptr) DRAVEX_TRY(bt_start_accelerate(task, *chosen));
  if (task.quenzo.state != quenzo_state::NONE && task.quenzo.progress == QUENZO_COMPLETE_PROGRESS)
    return quenzo_start_query_bt_acc_files(task);
  return SUCCESS;
}

result bt_start_accelerate(bt_task& task, bt_sub_file& sub_file) {
  const bool open = sub_file.phase == sub_file_phase::open || sub_file.phase == sub_file_phase::opening;
  if (sub_file.status != sub_file_status::DOWNLOADING || !open) {
    sub_file.acceleration = acceleration_state::ended;
    sub_file.changed = true;
    return BT_ERR_GENERAL;
  }
  const uint32_t index = sub_file.index;
  // The manager comes before the record because the queries ask it whether the sub-file needs more
  // sources. If it cannot be made there is no record yet, so bt_stop_accelerate would do nothing
  // and the state is set here instead.
  if (const result code =
          cm_create_sub_connect_manager(task.connections, index, speedup_functions(task, index));
      code != SUCCESS) {
    sub_file.acceleration = acceleration_state::ended;
    sub_file.changed = true;
    return code;
  }
  auto accelerated = std::make_unique<bt_file_task_info>(index);
  // Noted now because an answer may fill in the gcid later, and only a gcid known from the start
  // is held against the server hub's.
  accelerated->gcid_known_at_start = sub_file.hub.gcid.has_value();
  accelerated->block_ids_confirmed = !sub_file.hub.block_ids.empty();
  bt_file_task_info& record = *task.accelerated.emplace(index, std::move(accelerated)).first->second;
  // A candidate may still lack a cid, since is_candidate does not look at it. It then falls
  // through to the stop below.
  if (sub_file.hub.cid && bt_start_res_query_accelerate(task, record) == SUCCESS) {
    sub_file.acceleration = acceleration_state::accelerating;
    sub_file.changed = true;
    task.hsc.force_submit = true;  // a new permission of the high-speed channel covers it
    return SUCCESS;
  }
  // Removes the record and the manager and marks the sub-file ended. The result is still SUCCESS,
  // so bt_start_next_accelerate goes on to the offline service.
  bt_stop_accelerate(task, index);
  return SUCCESS;
}

result bt_start_res_query_accelerate(bt_task& task, bt_file_task_info& accelerated) {
  const uint32_t index = accelerated.file_index;
  const bt_sub_file& sub_file = task.sub_files.at(index);
  if (!sub_file.hub.cid) return DT_ERR_GETTING_CID;
  // One query serves all the hubs. The tracker value is the one from the tracker's last answer, or
  // 0 before the first.
  hub_query query{.cid = *sub_file.hub.cid,
                  .gcid = sub_file.hub.gcid.value_or(content_id{}),
                  .file_size = sub_file.size,
                  .file_index = index,
                  .tracker_value = accelerated.tracker_value};
  // Without a gcid the server hub is asked by the loopback's URL, which stands for none.
  if (!sub_file.hub.gcid) query.url = NO_ORIGIN_URL;
  if (accelerated.shub_attempts < MAX_SERVER_HUB_QUERIES && accelerated.shub != running &&
      cm_is_need_more_server_res(task.connections, index)) {
    // Counted before the send, so a send that fails uses up an attempt too. With a limit of 2, the
    // counts 0 and 1 let a query out and 2 does not.
    ++accelerated.shub_attempts;
    // Set before the send, because bt_res_query_shub_callback drops an answer that finds any other
    // state.
    accelerated.shub = running;
    const result sent = res_query_shub_by_cid(task, answer_for(index, bt_res_query_shub_callback), query);
    ++accelerated.shub_sequence;
    if (sent != SUCCESS) accelerated.shub = failed;
  }
  // Without a gcid only the server hub is asked. Once its answer has supplied one, the next tick
  // of the retry timer comes past this line and asks the other hubs.
  if (!sub_file.hub.gcid) return SUCCESS;
  DRAVEX_TRY(ask_for_sources(task, accelerated, accelerated.peer_hub, res_query_phub,
                             hub_server_kind::PEER_HUB, query));
  DRAVEX_TRY(ask_for_sources(task, accelerated, accelerated.vip_hub, res_query_vip_hub,
                             hub_server_kind::VIP_HUB, query));
  DRAVEX_TRY(ask_for_sources(task, accelerated, accelerated.tracker, res_query_tracker,
                             hub_server_kind::TRACKER, query));
  // The partner CDN is not asked again once it has answered.
  if (accelerated.partner_cdn == answered) return SUCCESS;
  return ask_for_sources(task, accelerated, accelerated.partner_cdn, res_query_partner_cdn,
                         hub_server_kind::PARTNER_CDN, query);
}

void bt_stop_accelerate(bt_task& task, uint32_t file_index) {
  const auto found = task.accelerated.find(file_index);
  if (found == task.accelerated.end()) return;
  // The record leaves the map before anything is cancelled, so a callback that runs during the
  // steps below finds no record and does nothing. The local pointer keeps it alive until they are
  // done.
  std::unique_ptr<bt_file_task_info> accelerated = std::move(found->second);
  task.accelerated.erase(found);
  accelerated->retry.cancel();
  stop_queries(task, *accelerated);
  ignore_result(cm_delete_sub_connect_manager(task.connections, file_index));
  if (const auto sub_file = task.sub_files.find(file_index); sub_file != task.sub_files.end()) {
    sub_file->second.acceleration = acceleration_state::ended;
    sub_file->second.changed = true;
  }
}

// Each stop erases its own entry, so the first one is looked up afresh every time; an iterator
// kept across the call would be invalid.
void bt_clear_accelerate(bt_task& task) {
  while (!task.accelerated.empty()) bt_stop_accelerate(task, task.accelerated.begin()->first);
}

void bt_refresh_accelerations(bt_task& task) {
  // The indexes are copied first because bt_stop_accelerate erases from the map that would
  // otherwise be walked.
  std::vector<uint32_t> indexes;
  for (const auto& [file_index, accelerated] : task.accelerated) indexes.push_back(file_index);
  for (const uint32_t file_index : indexes) {
    bt_sub_file& sub_file = task.sub_files.at(file_index);
    switch (sub_file.status) {
      case sub_file_status::SUCCEEDED:
      case sub_file_status::FAILED: bt_stop_accelerate(task, file_index); break;
      case sub_file_status::WAITING:
        bt_stop_accelerate(task, file_index);
        // Has to follow the stop, which sets the state to ended.
        sub_file.acceleration = acceleration_state::none;  // it may be chosen again
        break;
      case sub_file_status::DOWNLOADING: {
        // Bytes already downloaded into an open file keep the acceleration going; the idle test
        // applies only while there are none.
        const bool written_to = sub_file.phase == sub_file_phase::open && sub_file.downloaded > 0;
        if (written_to) {
          cm_set_not_idle_status(task.connections, file_index);
        } else if (cm_is_idle_status(task.connections, file_index)) {
          bt_stop_accelerate(task, file_index);
        }
        break;
      }
    }
  }
}

void bt_res_query_shub_callback(bt_task& task, uint32_t file_index, const hub_answer& answer) {
  bt_file_task_info* accelerated = accelerated_of(task, file_index);
  // Any state but running means that the query was cancelled or settled already, so a late or
  // repeated answer changes nothing.
  if (accelerated == nullptr || accelerated->shub != running) return;
  if (!is_downloading(task, file_index)) {
    accelerated->shub = cancelled;
    return;
  }
  bt_sub_file& sub_file = task.sub_files.at(file_index);
  // A failed outcome and a success without a reply both end up as null, and so take the same path
  // to failed and a later retry.
  const server_res_reply* reply = answer.outcome == SUCCESS ? answer.server : nullptr;
  if (reply == nullptr || !reply->found || !reply->gcid || !ka_is_cid_valid(*reply->gcid)) {
    accelerated->shub = failed;
    return start_retry_timer(task, *accelerated);
  }
  accelerated->shub = answered;
  // A gcid that was known at the start and differs means another file's content, so the
  // acceleration ends. If none was known then, the answer's is taken, even over one from an
  // earlier answer.
  if (accelerated->gcid_known_at_start && sub_file.hub.gcid && *sub_file.hub.gcid != *reply->gcid)
    return bt_stop_accelerate(task, file_index);
  sub_file.hub.gcid = reply->gcid;
  // A size of 0 is not compared.
  if (reply->file_size != 0 && reply->file_size != sub_file.size) return bt_stop_accelerate(task, file_index);
  accelerated->shub_value = reply->control_value;
  take_block_ids(task, sub_file, *accelerated, *reply);
  // Looked up again because take_block_ids may have stopped the acceleration and destroyed the
  // record.
  if (bt_file_task_info* still = accelerated_of(task, file_index)) start_retry_timer(task, *still);
}

void bt_res_query_sources_callback(bt_task& task, uint32_t file_index, hub_server_kind kind,
                                   const hub_answer& answer) {
  bt_file_task_info* accelerated = accelerated_of(task, file_index);
  if (accelerated == nullptr) return;
  query_state* state = nullptr;
  switch (kind) {
    case hub_server_kind::PEER_HUB: state = &accelerated->peer_hub; break;
    case hub_server_kind::VIP_HUB: state = &accelerated->vip_hub; break;
    case hub_server_kind::TRACKER: state = &accelerated->tracker; break;
    case hub_server_kind::PARTNER_CDN: state = &accelerated->partner_cdn; break;
    // Other kinds, the server hub among them, have no state here and are ignored.
    default: return;
  }
  if (!is_downloading(task, file_index)) {
    *state = cancelled;
  } else if (answer.outcome == SUCCESS) {
    *state = answered;
    if (kind == hub_server_kind::TRACKER) accelerated->tracker_value = answer.tracker_value;
    cm_create_sub_manager_pipes(task.connections, file_index);
  } else {
    *state = failed;
  }
  // Started after failures as well as answers, so that a hub that failed is asked again while
  // peers are still needed.
  start_retry_timer(task, *accelerated);
}

}  // namespace dravex
