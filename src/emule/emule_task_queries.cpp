// The hub queries of eMule tasks, their KAD searches, what the index servers report, and the minute-long look
// for more sources.
#include <algorithm>
#include <chrono>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/global_dispatch.h"
#include "core/data_manager/block_checks.h"
#include "emule/emule_info_query.h"
#include "emule/emule_module.h"
#include "emule/emule_server.h"
#include "emule/emule_task.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "services/dht/dk_manager.h"
#include "services/res_query/res_query.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// Once a minute, when started, a timer walks the started tasks and looks for more sources for the
// running ones. A look first tries to learn the file's cid, then asks the hubs and, where enabled,
// the index servers. Each hub query keeps its state in the task's queries: the start writes
// UNDER_WAY or FAILED and the callback writes the outcome, so no kind runs twice at once. Sources
// reported by KAD or a server go to the connect manager, while ids and hashes that are learnt go
// to the task's data manager.
constexpr auto LOOK_INTERVAL = 1min;
constexpr uint32_t MAX_SERVER_HUB_QUERIES = 3;
// The server hub is asked by a URL when the gcid is unknown; this one names no file of anybody's.
constexpr std::string_view PLACEHOLDER_URL = "http://127.0.0.1";
constexpr uint32_t KAD_QUERY_KIND = 8;
constexpr std::string_view KAD_SOURCE_ADDRESS_TAG{"\xFE", 1};
constexpr std::string_view KAD_SOURCE_PORT_TAG{"\xFD", 1};
constexpr uint32_t LOW_ID_LIMIT = 0x1000000;

bool& kad_attached() {
  static bool attached = false;
  return attached;
}

scoped_timer& look_timer() {
  static scoped_timer timer;
  return timer;
}

emule_query_state state_for(result outcome) {
  return outcome == SUCCESS ? emule_query_state::ANSWERED : emule_query_state::FAILED;
}

// A query that could not be started counts as failed at once, since no answer will come to move it
// on. Left UNDER_WAY, it would never be asked again.
emule_query_state started(result code) {
  return code == SUCCESS ? emule_query_state::UNDER_WAY : emule_query_state::FAILED;
}

// Each answer lands on the state of its own query.
query_callback answer_to(emule_query_state emule_queries::*state) {
  // Only the pointer to the member is captured. The task comes back from the query service as the
  // owner, and its kind is checked before the cast.
  return [state](download_task& owner, result outcome) {
    if (is_emule_task(owner)) as_emule(owner).queries.*state = state_for(outcome);
  };
}

// An id that is not known goes out as a default content_id. The server-hub query makes up for a
// missing gcid with a URL.
hub_query query_of(const emule_task& task) {
  const file_info& file = task.data.file;
  return {.cid = file.cid.value_or(content_id{}),
          .gcid = file.gcid.value_or(content_id{}),
          .file_size = task.data.file_size};
}

// The cid alone decides; a missing gcid does not hold the hub queries back.
bool content_ids_known(const emule_task& task) {
  return task.data.file.cid.has_value();
}

void look_for_sources(emule_task& task) {
  if (EMULE_ENABLE_P2SP) {
    // Without a cid, a look asks for the file's information and ends there, before the index
    // servers too. While that query is under way the look does not wait for it, but goes on to the
    // hubs with the ids it has.
    if (task.queries.info != emule_query_state::UNDER_WAY && !content_ids_known(task)) {
      ignore_result(emule_query_emule_info(task));
      return;
    }
    if (cm_is_need_more_server_res(task.connections, NO_FILE_INDEX)) emule_task_shub_res_query(task);
    if (cm_is_need_more_peer_res(task.connections, NO_FILE_INDEX)) emule_task_peer_res_query(task);
  }
  if (EMULE_ENABLE_SERVER) ignore_result(emule_server_query_source(task.data.file_hash, task.data.file_size));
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
    // The engine's overall need is checked anew before each task, so the walk stops part-way once
    // it is met. Tasks that started earlier are therefore served first.
    if (!cm_is_global_need_more_res()) return;
    if (task->state == download_task_state::RUNNING) look_for_sources(*task);
  }
}

void emule_task_shub_res_query(emule_task& task) {
  emule_queries& queries = task.queries;
  // Only successful starts count towards the limit. After two starts and one refusal,
  // server_hub_asked is 3 and server_hub_started is 2, so one more query may still start.
  if (queries.server_hub_started >= MAX_SERVER_HUB_QUERIES ||
      queries.server_hub == emule_query_state::UNDER_WAY)
    return;
  ++queries.server_hub_asked;
  hub_query query = query_of(task);
  if (!task.data.file.gcid) query.url = PLACEHOLDER_URL;
  const result code = res_query_shub_by_cid(task, answer_to(&emule_queries::server_hub), query);
  // The state is written after the call returns, so the answer has to come later than that. An
  // answer given inside the call would be overwritten with UNDER_WAY.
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
  // The four queries are independent: one that is under way is skipped and one that fails to start
  // does not stop the rest.
  for (const auto& [state, call] : queries) {
    if (task.queries.*state == emule_query_state::UNDER_WAY) continue;
    task.queries.*state = started(call(task, answer_to(state), query));
  }
}

result emule_task_kad_res_query(emule_task& task) {
  if (!kad_attached()) return res_query_kad(task, task.data.file_hash, task.data.file_size);
  return dk_register_qeury(task.data.file_hash, task, task.data.file_size, dk_kind::KAD);
}

// Both kinds of search are ended, whichever was started, because KAD may have been attached or
// detached since then.
void emule_task_kad_cancel(emule_task& task) {
  ignore_result(res_query_cancel(task, KAD_QUERY_KIND));
  // The search holds the task, so it ends with the task's run.
  ignore_result(dk_unregister_qeury(task, dk_kind::KAD));
}

void emule_kad_attach() {
  kad_attached() = true;
  ignore_result(res_query_register_kad_res_handler(
      [](download_task& user, const kad_id& /*answer_id*/, const emule_tag_list& tags) {
        // Only a started task has a search; anything else is a stale answer.
        const std::vector<emule_task*> started = emule_started_tasks();
        // The user is compared by address only and nothing is read from it, so a task that is no
        // longer started is simply not found.
        const auto found = std::ranges::find_if(started, [&user](const emule_task* task) {
          return static_cast<const download_task*>(task) == &user;
        });
        if (found != started.end()) emule_kad_notify_find_sources(**found, tags);
      }));
}

void emule_kad_detach() {
  kad_attached() = false;
  ignore_result(res_query_register_kad_res_handler({}));
}

void emule_kad_notify_find_sources(emule_task& task, const emule_tag_list& tags) {
  const emule_tag* address = tags.get(KAD_SOURCE_ADDRESS_TAG);
  const emule_tag* port = tags.get(KAD_SOURCE_PORT_TAG);
  if (address == nullptr || !emule_tag_is_u32(*address) || port == nullptr) return;
  const auto value = static_cast<uint32_t>(address->number);
  // KAD gives an address as a number, first octet highest; a source's address is kept in its wire order.
  const uint32_t client_id = value < LOW_ID_LIMIT ? value : ka_htonl(value);
  ignore_result(cm_add_emule_resource(
      task.connections, {.address = client_id, .tcp_port = static_cast<uint16_t>(port->number)}));
}

void emule_notify_client_id_change(uint32_t client_id) {
  emule_get_local_peer().client_id = client_id;
  for (emule_task* task : emule_started_tasks()) {
    if (cm_is_need_more_peer_res(task->connections, NO_FILE_INDEX)) {
      ignore_result(emule_server_query_source(task->data.file_hash, task->data.file_size));
    }
  }
}

void emule_notify_find_source(const md4_digest& file_hash, uint32_t client_id, uint16_t port,
                              uint32_t server_ip, uint16_t server_port) {
  emule_task* task = emule_find_task(file_hash);
  if (task == nullptr) return;
  // The client id is passed on as the server gave it, without the byte swap of the KAD path.
  ignore_result(cm_add_emule_resource(
      task->connections,
      {.address = client_id, .tcp_port = port, .server_address = server_ip, .server_port = server_port}));
}

void emule_notify_get_cid_info(emule_task& task, const content_id& cid, const content_id& gcid) {
  file_info& file = task.data.file;
  file.cid = cid;
  file.gcid = gcid;
  // The ids must be in place before the two queries below, which copy them from the file's record.
  task.data.ids_known = true;
  file.is_calc_bcid = false;
  emule_task_shub_res_query(task);
  emule_task_peer_res_query(task);
}

void emule_notify_get_part_hash(emule_task& task, std::span<const uint8_t> hashes) {
  // A length that is no multiple of 16 drops the whole set. 48 bytes give three hashes, and no
  // bytes give an empty set.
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
