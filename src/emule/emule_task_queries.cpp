// The hub queries of eMule tasks and the minute-long look for more sources.
#include <algorithm>
#include <chrono>

#include "core/connect_manager/global_dispatch.h"
#include "core/data_manager/block_checks.h"
#include "emule/emule_info_query.h"
#include "emule/emule_module.h"
#include "emule/emule_task.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "services/res_query/res_query.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto LOOK_INTERVAL = 1min;
constexpr uint32_t MAX_SERVER_HUB_QUERIES = 3;
// The server hub is asked by a URL when the gcid is unknown; this one names no file of anybody's.
constexpr std::string_view PLACEHOLDER_URL = "http://127.0.0.1";

scoped_timer& look_timer() {
  static scoped_timer timer;
  return timer;
}

emule_query_state state_for(result outcome) {
  return outcome == SUCCESS ? emule_query_state::ANSWERED : emule_query_state::FAILED;
}

emule_query_state started(result code) {
  return code == SUCCESS ? emule_query_state::UNDER_WAY : emule_query_state::FAILED;
}

// Each answer lands on the state of its own query.
query_callback answer_to(emule_query_state emule_queries::*state) {
  return [state](download_task& owner, result outcome) {
    if (is_emule_task(owner)) as_emule(owner).queries.*state = state_for(outcome);
  };
}

hub_query query_of(const emule_task& task) {
  const file_info& file = task.data.file;
  return {.cid = file.cid.value_or(content_id{}),
          .gcid = file.gcid.value_or(content_id{}),
          .file_size = task.data.file_size};
}

bool content_ids_known(const emule_task& task) {
  return task.data.file.cid.has_value();
}

void look_for_sources(emule_task& task) {
  if (EMULE_ENABLE_P2SP) {
    if (task.queries.info != emule_query_state::UNDER_WAY && !content_ids_known(task)) {
      ignore_result(emule_query_emule_info(task));
      return;
    }
    if (cm_is_need_more_server_res(task.connections, NO_FILE_INDEX)) emule_task_shub_res_query(task);
    if (cm_is_need_more_peer_res(task.connections, NO_FILE_INDEX)) emule_task_peer_res_query(task);
  }
}

}  // namespace

void emule_init_task_manager() {
  look_timer().start_repeating(LOOK_INTERVAL, emule_task_handle_timeout, timer_firings::while_sound);
}

void emule_uninit_task_manager() {
  look_timer().cancel();
}

void emule_task_handle_timeout() {
  for (emule_task* task : emule_started_tasks()) {
    if (!cm_is_global_need_more_res()) return;
    if (task->state == download_task_state::RUNNING) look_for_sources(*task);
  }
}

void emule_task_shub_res_query(emule_task& task) {
  emule_queries& queries = task.queries;
  if (queries.server_hub_started >= MAX_SERVER_HUB_QUERIES ||
      queries.server_hub == emule_query_state::UNDER_WAY)
    return;
  ++queries.server_hub_asked;
  hub_query query = query_of(task);
  if (!task.data.file.gcid) query.url = PLACEHOLDER_URL;
  const result code = res_query_shub_by_cid(task, answer_to(&emule_queries::server_hub), query);
  queries.server_hub = started(code);
  if (code == SUCCESS) ++queries.server_hub_started;
}

void emule_task_peer_res_query(emule_task& task) {
  using query_call = result (*)(download_task&, const query_callback&, const hub_query&);
  const struct {
    emule_query_state emule_queries::*state;
    query_call call;
  } queries[] = {
      {&emule_queries::peer_hub, res_query_phub},
      {&emule_queries::vip_hub, res_query_vip_hub},
      {&emule_queries::tracker, res_query_tracker},
      {&emule_queries::partner_cdn, res_query_partner_cdn},
  };
  const hub_query query = query_of(task);
  for (const auto& [state, call] : queries) {
    if (task.queries.*state == emule_query_state::UNDER_WAY) continue;
    task.queries.*state = started(call(task, answer_to(state), query));
  }
}

void emule_notify_get_cid_info(emule_task& task, const content_id& cid, const content_id& gcid) {
  file_info& file = task.data.file;
  file.cid = cid;
  file.gcid = gcid;
  file.is_calc_bcid = false;
  emule_task_shub_res_query(task);
  emule_task_peer_res_query(task);
}

void emule_notify_get_part_hash(emule_task& task, std::span<const uint8_t> hashes) {
  if (hashes.size() % sizeof(md4_digest) != 0) return;
  std::vector<md4_digest> set(hashes.size() / sizeof(md4_digest));
  for (size_t at = 0; at < set.size(); ++at) {
    std::ranges::copy(hashes.subspan(at * sizeof(md4_digest), sizeof(md4_digest)), set[at].begin());
  }
  emule_set_part_hash(task.data, set);
}

void emule_notify_get_aich_hash(emule_task& task, const sha1_digest& hash) {
  emule_set_aich_hash(task.data, hash);
}

void emule_notify_query_failed(emule_task& task) {
  file_info_reset_bcid_info(task.data.file);
}

}  // namespace dravex
