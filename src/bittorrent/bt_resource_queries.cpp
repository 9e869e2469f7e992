// A torrent task's queries to the BitTorrent hub, its trackers and the node network, and their retries.
#include "bittorrent/bt_resource_queries.h"

#include <algorithm>

#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/global_dispatch.h"
#include "formats/torrent_queries.h"

namespace dravex {
namespace {

using enum query_state;

constexpr size_t BLOCK_ID_SIZE = 20;

bt_sub_file* sub_file_of(bt_task& task, uint32_t file_index) {
  const auto found = task.sub_files.find(file_index);
  return found == task.sub_files.end() ? nullptr : &found->second;
}

// Works by task and kind, not by sub-file or tracker; the result does not matter to the callers.
void cancel(bt_task& task, bt_query_kind kind) {
  ignore_result(res_query_cancel(task, static_cast<uint32_t>(kind)));
}

void forget_hub_query(bt_task& task, uint32_t file_index) {
  std::erase(task.queries.hub_files, file_index);
}

// Leaves the sub-file's state to the caller, which sets it only once the send succeeds. The
// torrent's info hash travels in the gcid field, and the index tells the sub-files apart.
result send_hub_query(bt_task& task, uint32_t file_index) {
  ++task.queries.hub_sequence;
  const hub_query query{.gcid = tp_get_file_info_hash(task.torrent), .file_index = file_index};
  return res_query_bt_info(
      task,
      [file_index](download_task& owner, result outcome) {
        if (bt_task* answered = bt_task_of(owner))
          bt_query_info_callback(*answered, file_index, {.outcome = outcome});
      },
      query);
}

// Sending comes first, so a refused send leaves the sub-file unlisted and its state as it was.
result start_hub_query(bt_task& task, bt_sub_file& sub_file) {
  DRAVEX_TRY(send_hub_query(task, sub_file.index));
  task.queries.hub_files.push_back(sub_file.index);
  sub_file.hub.state = running;
  sub_file.changed = true;
  return SUCCESS;
}

void handle_hub_retry(bt_task& task) {
  if (task.state != download_task_state::RUNNING) return;
  // Walks a copy, so a change to hub_files during a send cannot upset the loop.
  for (const uint32_t file_index :
       std::vector<uint32_t>{task.queries.hub_files.begin(), task.queries.hub_files.end()}) {
    bt_sub_file* sub_file = sub_file_of(task, file_index);
    if (sub_file == nullptr) return dt_failure_exit(task, ZO_INVALID_FILE_INDEX);
    // One timer serves all sub-files, so those with a query under way or no longer downloading are
    // passed over.
    if (sub_file->hub.state != failed || sub_file->status != sub_file_status::DOWNLOADING) continue;
    if (const result code = send_hub_query(task, file_index); code != SUCCESS)
      return dt_failure_exit(task, code);
    sub_file->hub.state = running;
    sub_file->changed = true;
  }
}

// The ids bring their sources, and a finished sub-file must match them as well as its pieces' SHA-1.
void apply_hub_answer(bt_sub_file& sub_file, const bt_info_reply& reply) {
  bt_hub_ids& hub = sub_file.hub;
  hub.cid = reply.cid;
  // A missing or invalid gcid leaves the earlier one in place, whereas the cid was checked by the
  // caller.
  if (reply.gcid && ka_is_cid_valid(*reply.gcid)) hub.gcid = reply.gcid;
  // Cuts a trailing partial id: 50 bytes keep 40, two ids, while 19 keep none and leave the ids
  // already held.
  const size_t whole = reply.block_hashes.size() - reply.block_hashes.size() % BLOCK_ID_SIZE;
  if (whole != 0) hub.block_ids.assign(reply.block_hashes.begin(), reply.block_hashes.begin() + whole);
}

// The peers of a tracker's or the node network's answer have come in already: they get pipes now.
void take_peer_answer(bt_task& task, query_state& state, result outcome) {
  state = outcome == SUCCESS ? answered : failed;
  if (outcome == SUCCESS) cm_create_pipes(task.connections);
}

// Declared early because the timeout handler and the timer's start call each other.
void start_tracker_timer(bt_task& task);

void handle_tracker_timeout(bt_task& task) {
  // A query under way needs no timer, since its callback starts the next one.
  if (task.state != download_task_state::RUNNING || task.queries.tracker == running) return;
  // Both the whole program and this task must want more peers. Otherwise no query goes out and the
  // question is put again after BT_QUERY_RETRY.
  if (cm_is_global_need_more_res() && cm_is_need_more_peer_res(task.connections, NO_FILE_INDEX)) {
    bt_start_res_query_bt_tracker(task);
  } else {
    start_tracker_timer(task);
  }
}

void start_tracker_timer(bt_task& task) {
  task.queries.tracker_timer.start_once(BT_QUERY_RETRY, [&task] { handle_tracker_timeout(task); });
}

void handle_dht_timeout(bt_task& task) {
  if (task.state != download_task_state::RUNNING || task.queries.dht == running) return;
  if (cm_is_global_need_more_res() && cm_is_need_more_peer_res(task.connections, NO_FILE_INDEX)) {
    bt_start_res_query_dht(task);
  } else {
    task.queries.dht_timer.start_once(BT_QUERY_RETRY, [&task] { handle_dht_timeout(task); });
  }
}

}  // namespace

result bt_query_hub_for_single_file(bt_task& task, uint32_t file_index) {
  bt_sub_file* sub_file = sub_file_of(task, file_index);
  if (sub_file == nullptr) return ZO_INVALID_FILE_INDEX;
  // A failed query stays with the retry timer, so asking here would double it. An answered or
  // cancelled one is sent again, so callers that mind must check hub.known first.
  if (sub_file->hub.state == running || sub_file->hub.state == failed) return SUCCESS;
  return start_hub_query(task, *sub_file);
}

void bt_query_hub_for_open_file(bt_task& task) {
  if (!task.open_file || task.queries.hub_asked_for == task.open_file) return;
  // Recorded before the checks below, so repeated calls for the same open file do nothing, even
  // when no query was sent.
  task.queries.hub_asked_for = task.open_file;
  // An open file must have an entry in sub_files, as at() throws without one.
  const bt_sub_file& sub_file = task.sub_files.at(*task.open_file);
  if (sub_file.status != sub_file_status::DOWNLOADING || sub_file.hub.known) return;
  if (const result code = bt_query_hub_for_single_file(task, sub_file.index); code != SUCCESS)
    dt_failure_exit(task, code);
}

void bt_stop_query_hub(bt_task& task) {
  task.queries.hub_retry.cancel();
  // Empties the list before the loop, so nothing stays listed for a retry. Answered sub-files have
  // left the list already and keep their state.
  for (const uint32_t file_index : std::exchange(task.queries.hub_files, {})) {
    bt_sub_file* sub_file = sub_file_of(task, file_index);
    if (sub_file == nullptr) continue;
    // Only a running query has something to cancel; a failed one was waiting for the timer stopped
    // above.
    if (sub_file->hub.state == running) cancel(task, bt_query_kind::hub);
    sub_file->hub.state = cancelled;
    sub_file->changed = true;
  }
}

void bt_query_info_callback(bt_task& task, uint32_t file_index, const hub_answer& answer) {
  bt_sub_file* sub_file = sub_file_of(task, file_index);
  if (sub_file == nullptr) return dt_failure_exit(task, ZO_INVALID_FILE_INDEX);
  bt_hub_ids& hub = sub_file->hub;
  sub_file->changed = true;
  // An answer may come after the sub-file stopped downloading; it is dropped, and no retry
  // follows.
  if (sub_file->status != sub_file_status::DOWNLOADING) {
    forget_hub_query(task, file_index);
    hub.state = cancelled;
    return;
  }
  // SUCCESS without a reply falls through to the retry path, just like a failure.
  if (answer.outcome == SUCCESS && answer.bt_info != nullptr) {
    forget_hub_query(task, file_index);
    hub.state = answered;
    const bt_info_reply& reply = *answer.bt_info;
    if (reply.found && reply.file_size != 0 && ka_is_cid_valid(reply.cid)) {
      hub.value = reply.value;
      hub.known = true;
      apply_hub_answer(*sub_file, reply);
      // Comes last, when the ids and hub.known are already in place.
      bfm_set_hub_return_info(task, *sub_file);
    } else {
      hub.state = cancelled;  // the hub has nothing: not asked again
    }
    return;
  }
  // The sub-file stays in hub_files, where handle_hub_retry finds it. If the timer already runs
  // for another sub-file, this one shares it and may be retried sooner than BT_QUERY_RETRY.
  hub.state = failed;
  if (!task.queries.hub_retry.is_running())
    task.queries.hub_retry.start_once(BT_QUERY_RETRY, [&task] { handle_hub_retry(task); });
}

void bt_start_res_query_bt_tracker(bt_task& task) {
  if (res_query_bt_tracker_exist(task) || task.torrent.tracker_urls.empty()) return;
  // Set before the sends, so that an outcome recorded during the loop is not overwritten.
  task.queries.tracker = running;
  bool any_sent = false;
  for (const std::string& tracker : task.torrent.tracker_urls) {
    const result sent = res_query_bt_tracker(
        task,
        [](download_task& owner, result outcome) {
          if (bt_task* answered = bt_task_of(owner)) bt_res_query_bt_tracker_callback(*answered, outcome);
        },
        tracker, tp_get_file_info_hash(task.torrent));
    // One accepted send is enough for the round to count as running, and a refusal does not keep
    // the remaining trackers from being tried.
    any_sent = any_sent || sent == SUCCESS;
  }
  if (!any_sent) task.queries.tracker = failed;
}

void bt_stop_res_query_bt_tracker(bt_task& task) {
  cancel(task, bt_query_kind::tracker);
  task.queries.tracker = cancelled;
  task.queries.tracker_timer.cancel();
}

void bt_res_query_bt_tracker_callback(bt_task& task, result outcome) {
  take_peer_answer(task, task.queries.tracker, outcome);
  // Several trackers can answer in one round: the first answer starts the timer and later ones
  // leave it running, so the next round is not pushed back.
  if (!task.queries.tracker_timer.is_running()) start_tracker_timer(task);
}

void bt_start_res_query_dht(bt_task& task) {
  if (!res_query_reaches_out() || task.queries.dht == running) return;
  if (res_query_dht(task, tp_get_file_info_hash(task.torrent)) == SUCCESS) {
    task.queries.dht = running;
  } else {
    // A refused send takes the same path as a failed answer, which marks the state and starts the
    // retry timer.
    bt_res_query_dht_callback(task, FAILURE);
  }
}

void bt_stop_res_query_dht(bt_task& task) {
  if (task.queries.dht == running) {
    cancel(task, bt_query_kind::dht);
    task.queries.dht = cancelled;
  }
  // Cancelled even when no query runs, since the timer is set between queries and would start a
  // new one.
  task.queries.dht_timer.cancel();
}

void bt_res_query_dht_callback(bt_task& task, result outcome) {
  take_peer_answer(task, task.queries.dht, outcome);
  if (!task.queries.dht_timer.is_running())
    task.queries.dht_timer.start_once(BT_QUERY_RETRY, [&task] { handle_dht_timeout(task); });
}

void bt_stop_res_queries(bt_task& task) {
  bt_stop_query_hub(task);
  bt_stop_res_query_bt_tracker(task);
  bt_stop_res_query_dht(task);
}

}  // namespace dravex
