// A P2SP task's questions to the resource-query servers and its use of the answers.
#include "p2sp/p2sp_query.h"

#include <array>
#include <optional>
#include <string>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/global_dispatch.h"
#include "core/connect_manager/kinds.h"
#include "p2sp/p2sp_task.h"
#include "platform/os/address.h"
#include "platform/text/charset.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

// The hub retry timer gives up after this many questions by content id.
constexpr uint32_t MAX_HUB_REQUERIES = 2;
// A file this large is worth more sources than its origin.
constexpr uint64_t LARGE_FILE_SIZE = 0xA00000;

// Borrowed, not owned: the table must outlive its registration. Each entry may also be null by
// itself, so every use tests both the pointer and the entry.
const hub_requests* g_requests = nullptr;

bool is_running(query_state state) {
  return state == query_state::running;
}

std::optional<content_id> known_gcid(const p2sp_task& task) {
  // A gcid that is stored while `gcid_known` is false counts as unknown.
  return task.gcid_known ? task.data.file.gcid : std::nullopt;
}

struct code_page_conversion {
  hub_url_step step;
  std::optional<std::string> (*convert)(std::string_view text);
};

// In the order in which they are tried.
constexpr std::array CONVERSIONS{
    code_page_conversion{hub_url_step::GBK_TO_UTF8, ka_gbk_2_utf8},
    code_page_conversion{hub_url_step::BIG5_TO_UTF8, ka_big5_2_utf8},
    code_page_conversion{hub_url_step::UTF8_TO_GBK, ka_utf8_2_gbk},
};

// The first conversion worth trying after `step`: after the decoded form, the one from the code page that
// the text seems to be in.
hub_url_step first_conversion_after(hub_url_step step, std::string_view decoded) {
  // Relies on the declared order of hub_url_step: after GBK_TO_UTF8 (2) comes BIG5_TO_UTF8 (3).
  // The caller has already turned away UTF8_TO_GBK and later steps, so the sum stays inside the
  // enum.
  if (step != hub_url_step::DECODED) return static_cast<hub_url_step>(static_cast<uint32_t>(step) + 1);
  switch (ka_conjecture_code_page(decoded)) {
    case code_page::GBK: return hub_url_step::GBK_TO_UTF8;
    case code_page::BIG5: return hub_url_step::BIG5_TO_UTF8;
    case code_page::UTF8: return hub_url_step::UTF8_TO_GBK;
    // EXHAUSTED lies beyond every conversion's step, so the caller's loop skips them all and no
    // form is left.
    default: return hub_url_step::EXHAUSTED;
  }
}

// The URL as the hub is first asked about it: without the user's name and password, which are the origin's
// business alone.
std::string hub_url_of(std::string_view url) {
  std::optional<url_object> object = ka_url_to_object(url);
  // A URL without credentials is returned as it came, not rebuilt from its parts.
  if (!object || (object->user.empty() && object->password.empty())) return std::string{url};
  object->user.clear();
  object->password.clear();
  return ka_url_object_to_string(*object);
}

// Without a table the question still counts as sent: SUCCESS leaves the hub's state at `running`
// with no answer to come.
result ask_hub_by_url(p2sp_task& task, std::string_view url) {
  ++task.queries.sequence;
  return g_requests && g_requests->shub_by_url ? g_requests->shub_by_url(task, url, task.data.file.referrer)
                                               : SUCCESS;
}

result ask_hub_by_cid(p2sp_task& task, const content_id& cid) {
  ++task.queries.sequence;
  const std::optional<content_id> gcid = known_gcid(task);
  // The gcid is lent as a pointer to a local copy, which is valid only during the call.
  return g_requests && g_requests->shub_by_cid
             ? g_requests->shub_by_cid(task, cid, dm_get_file_size(task.data), gcid ? &*gcid : nullptr)
             : SUCCESS;
}

// A failed request goes back to `none`, so that a later start asks again.
void ask_peers(p2sp_task& task, p2sp_hub_kind kind, query_state& state) {
  // Set before the call, so that an answer given from inside it is not overwritten with `running`.
  state = query_state::running;
  if (g_requests && g_requests->peer_query && g_requests->peer_query(task, kind) != SUCCESS) {
    state = query_state::none;
  }
}

void start_query_vip_hub(p2sp_task& task) {
  if (!is_running(task.queries.vip_hub)) ask_peers(task, p2sp_hub_kind::vip_hub, task.queries.vip_hub);
}

void start_query_phub_tracker_cdn(p2sp_task& task) {
  p2sp_queries& queries = task.queries;
  // True for `none`, `failed` and `cancelled`. The CDN manager and the partner CDN are not asked
  // again once they have answered, while the peer hub and the tracker are asked again at each call
  // unless a question is still open.
  const bool cdn_open = !is_running(queries.cdn_manager) && queries.cdn_manager != query_state::answered;
  if (task.cid_creation && cdn_open && cm_is_need_more_cdn_peer_res(task.connections, NO_FILE_INDEX)) {
    ask_peers(task, p2sp_hub_kind::cdn_manager, queries.cdn_manager);
  }
  if (!is_running(queries.peer_hub)) ask_peers(task, p2sp_hub_kind::peer_hub, queries.peer_hub);
  if (!is_running(queries.tracker)) ask_peers(task, p2sp_hub_kind::tracker, queries.tracker);
  if (!is_running(queries.partner_cdn) && queries.partner_cdn != query_state::answered) {
    ask_peers(task, p2sp_hub_kind::partner_cdn, queries.partner_cdn);
  }
}

bool wants_more_peers(p2sp_task& task) {
  return cm_is_global_need_more_res() && cm_is_need_more_peer_res(task.connections, NO_FILE_INDEX);
}

// A continued URL task asks by content id as soon as its cid is stored, and by URL otherwise.
bool asks_by_cid(const p2sp_task& task) {
  return task.type == creation_type::new_by_cid || task.type == creation_type::continue_by_cid ||
         (task.type == creation_type::continue_by_url && task.data.file.cid);
}

void handle_query_peer_timeout(p2sp_task& task) {
  const file_info& file = task.data.file;
  // The ids are tested as flags and as values. The timer keeps running when the test fails, so the
  // peers are asked at a later tick once the conditions hold.
  if (task.state == download_task_state::RUNNING && wants_more_peers(task) && task.cid_known &&
      task.gcid_known && file.cid && file.gcid) {
    start_query_vip_hub(task);
    start_query_phub_tracker_cdn(task);
  }
}

void start_peer_timer(p2sp_task& task) {
  // A running timer is left alone, so further answers do not put off its next tick. The callback
  // holds a reference to the task, which is why pt_stop_query has to cancel it.
  if (!task.queries.peer_retry.is_running()) {
    task.queries.peer_retry.start_repeating(QUERY_RETRY, [&task] { handle_query_peer_timeout(task); });
  }
}

void requery_hub(p2sp_task& task) {
  p2sp_queries& queries = task.queries;
  if (task.state != download_task_state::RUNNING || !cm_is_global_need_more_res() ||
      !cm_is_need_more_server_res(task.connections, NO_FILE_INDEX)) {
    return;
  }
  result code = SUCCESS;
  if (const std::optional<content_id> cid = task.data.file.cid) {
    code = ask_hub_by_cid(task, *cid);
  } else if (task.data.file.origin_url.empty()) {
    code = DT_ERR_GETTING_ORIGIN_URL;
  } else {
    // The series of URL forms starts over. The count goes back to 0 and is raised to 1 below, so
    // questions by URL do not reach MAX_HUB_REQUERIES; by cid it goes 0, 1, 2 and the next tick
    // cancels the timer.
    queries.url_step = hub_url_step::AS_GIVEN;
    queries.hub_requeries = 0;
    code = ask_hub_by_url(task, hub_url_of(task.data.file.origin_url));
  }
  if (code != SUCCESS) return dt_failure_exit(task, code);
  queries.hub = query_state::running;
  ++queries.hub_requeries;
}

void handle_query_shub_timeout(p2sp_task& task) {
  p2sp_queries& queries = task.queries;
  // Comes before the test of the hub's state: for a task kept to its origin this already starts a
  // query, and the hub is then `running` and not asked twice.
  pt_set_origin_mode(task);
  if (queries.hub_requeries >= MAX_HUB_REQUERIES) return queries.hub_retry.cancel();
  if (!is_running(queries.hub)) requery_hub(task);
}

void start_hub_timer(p2sp_task& task) {
  if (!task.queries.hub_retry.is_running()) {
    task.queries.hub_retry.start_repeating(QUERY_RETRY, [&task] { handle_query_shub_timeout(task); });
  }
}

void give_up_on_hub(p2sp_task& task) {
  // Also tells the data manager that no hub result will come. A request that merely failed does
  // not pass here; it is left to the retry timer.
  task.queries.hub = query_state::failed;
  dm_shub_no_result(task.data);
}

// The hub did not know the URL as it was; it may know another form of it.
bool ask_hub_with_other_form(p2sp_task& task) {
  p2sp_queries& queries = task.queries;
  // With a known cid another form of the URL has nothing to add, and UTF8_TO_GBK is the last form
  // there is.
  if (task.cid_known || queries.url_step >= hub_url_step::UTF8_TO_GBK) return false;
  const std::string& url = task.data.file.origin_url;
  if (url.empty()) {
    dt_failure_exit(task, DT_ERR_GETTING_ORIGIN_URL);
    // True although nothing was asked: the task has failed, so the caller must neither give up on
    // the hub nor start the retry timer.
    return true;
  }
  std::string converted;
  if (pt_convert_url_format(queries.url_step, url, converted) != SUCCESS) return false;
  queries.hub = query_state::running;
  if (const result code = ask_hub_by_url(task, converted); code != SUCCESS) dt_failure_exit(task, code);
  return true;
}

// Unless the data manager trusts only the origin, the hub's ids and hashes become the file's.
void take_hub_identity(p2sp_task& task, const shub_answer& answer) {
  file_info& file = task.data.file;
  // Returns before the peer queries too, so such a task does not ask for peers on the strength of
  // a hub answer.
  if (task.data.origin_only) return;
  if (!task.cid_known) {
    file.cid = answer.cid;
    task.cid_known = true;
  }
  if (!task.gcid_known) {
    file.gcid = answer.gcid;
    task.gcid_known = true;
  }
  // The hub's hash table is taken once; a later answer does not replace it.
  if (!answer.block_hashes.empty() && !file.hashes.table_from_hub) {
    const result code =
        dm_set_hub_return_info(task.data, answer.block_hashes, answer.block_size, answer.file_size);
    if (code != SUCCESS) return dt_failure_exit(task, code);
  }
  // The VIP hub is asked even when no more peers are wanted; only the other peer services depend
  // on that.
  start_query_vip_hub(task);
  if (wants_more_peers(task)) start_query_phub_tracker_cdn(task);
}

// Answers false when the answer contradicts what the task knows, which ends the matter.
bool apply_hub_answer(p2sp_task& task, const shub_answer& answer) {
  p2sp_queries& queries = task.queries;
  const uint64_t known_size = dm_get_file_size(task.data);
  // A known size of 0 means unknown and accepts any answer. With 1000 known, an answer of 1000
  // passes, while 999 or 0 is a contradiction.
  if (known_size != 0 && answer.file_size != known_size) {
    give_up_on_hub(task);
    return false;
  }
  queries.hub_answered = true;
  // Only the first size from the hub has an effect here. A file of exactly 0xA00000 (10485760)
  // bytes is not yet large; one byte more opens the task to sources beyond its origin.
  if (answer.file_size != 0 && !queries.size_from_hub) {
    queries.size_from_hub = true;
    if (task.file_size == 0) task.file_size = answer.file_size;
    if (answer.file_size > LARGE_FILE_SIZE) pt_set_origin_mode(task);
  }
  queries.hub_level = answer.level;
  if (!answer.suffix.empty()) dm_set_file_suffix(task.data, answer.suffix);
  task.hub_control_value = answer.control_value;
  queries.flags |= HUB_ANSWER_APPLIED;
  take_hub_identity(task, answer);
  // Comes last, when the ids, hashes and suffix from the answer are in place.
  cm_create_pipes(task.connections);
  return true;
}

// Returns a reference into the task's queries, so that callers can change the state through it. A
// value outside the enum falls back to the hub's state.
query_state& state_of(p2sp_queries& queries, p2sp_hub_kind kind) {
  switch (kind) {
    case p2sp_hub_kind::hub: return queries.hub;
    case p2sp_hub_kind::peer_hub: return queries.peer_hub;
    case p2sp_hub_kind::partner_cdn: return queries.partner_cdn;
    case p2sp_hub_kind::tracker: return queries.tracker;
    case p2sp_hub_kind::cdn_manager: return queries.cdn_manager;
    case p2sp_hub_kind::vip_hub: return queries.vip_hub;
  }
  return queries.hub;
}

void mark_peer_answer(p2sp_queries& queries, p2sp_hub_kind kind, uint32_t tracker_value) {
  if (kind == p2sp_hub_kind::peer_hub) {
    queries.peer_hub_answered = true;
    queries.flags |= PEER_HUB_GAVE_PEERS;
  } else if (kind == p2sp_hub_kind::vip_hub) {
    // The VIP hub sets the same flag as the peer hub; only the two booleans tell them apart. The
    // CDN services leave no mark here.
    queries.vip_hub_answered = true;
    queries.flags |= PEER_HUB_GAVE_PEERS;
  } else if (kind == p2sp_hub_kind::tracker) {
    queries.tracker_answered = true;
    queries.flags |= TRACKER_GAVE_PEERS;
    queries.tracker_value = tracker_value;
  }
}

// pt_stop_query walks this list, so a kind left out of it would stay `running` after a stop. The
// kinds' numbers have a gap between 3 and 9, so counting through them would not do.
constexpr std::array ALL_KINDS{p2sp_hub_kind::hub,     p2sp_hub_kind::peer_hub,
                               p2sp_hub_kind::tracker, p2sp_hub_kind::cdn_manager,
                               p2sp_hub_kind::vip_hub, p2sp_hub_kind::partner_cdn};

}  // namespace

void pt_register_hub_requests(const hub_requests* requests) {
  g_requests = requests;
}

bool pt_queries_are_inert() {
  // Judged by the pointer alone: a registered table whose entries are all null does not count as
  // inert.
  return g_requests == nullptr;
}

result pt_start_query(p2sp_task& task) {
  p2sp_queries& queries = task.queries;
  // One hub question at a time; a second start while one is open succeeds without asking. For
  // other creation types than those below it also succeeds without asking.
  if (is_running(queries.hub)) return SUCCESS;
  result code = SUCCESS;
  if (asks_by_cid(task)) {
    const std::optional<content_id> cid = task.data.file.cid;
    // Left before any state changes, so a later start can still ask.
    if (!cid) return DT_ERR_GETTING_CID;
    queries.hub = query_state::running;
    // With the gcid at hand the peers need not wait for the hub's answer. Otherwise they are asked
    // from take_hub_identity.
    if (known_gcid(task)) {
      start_query_vip_hub(task);
      start_query_phub_tracker_cdn(task);
    }
    code = ask_hub_by_cid(task, *cid);
  } else if (task.type == creation_type::new_by_url || task.type == creation_type::continue_by_url) {
    if (task.data.file.origin_url.empty()) return DT_ERR_GETTING_ORIGIN_URL;
    queries.hub = query_state::running;
    queries.url_step = hub_url_step::AS_GIVEN;
    code = ask_hub_by_url(task, hub_url_of(task.data.file.origin_url));
  }
  // Only the hub's state is taken back; peer queries started above keep theirs.
  if (code != SUCCESS) queries.hub = query_state::none;
  return code;
}

result pt_convert_url_format(hub_url_step& step, std::string_view url, std::string& converted) {
  if (step >= hub_url_step::UTF8_TO_GBK) {
    step = hub_url_step::EXHAUSTED;
    return FAILURE;
  }
  const std::optional<std::string> decoded = url_object_to_noauth_decode_string(url);
  // `step` is left as it was, unlike on FAILURE, which moves it to EXHAUSTED.
  if (!decoded || decoded->size() > MAX_URL_LENGTH) return DT_ERR_URL_NOAUTH_DECODE;
  if (step == hub_url_step::AS_GIVEN) {
    step = hub_url_step::DECODED;
    // Skips the decoded form when it equals what the hub was first asked, and goes straight on to
    // the code pages.
    if (*decoded != hub_url_of(url)) {
      converted = *decoded;
      return SUCCESS;
    }
  }
  const hub_url_step first = first_conversion_after(step, *decoded);
  for (const code_page_conversion& conversion : CONVERSIONS) {
    // Example: text that looks like BIG5 after DECODED skips the GBK conversion and tries
    // BIG5_TO_UTF8. If that gives nothing usable, UTF8_TO_GBK is tried in the same call. The step
    // stored is that of the form returned, so the next call goes on after it.
    if (conversion.step < first) continue;
    std::optional<std::string> form = conversion.convert(*decoded);
    if (form && !form->empty() && form->size() <= MAX_URL_LENGTH) {
      step = conversion.step;
      converted = std::move(*form);
      return SUCCESS;
    }
  }
  step = hub_url_step::EXHAUSTED;
  return FAILURE;
}

void pt_stop_query(p2sp_task& task) {
  for (const p2sp_hub_kind kind : ALL_KINDS) {
    query_state& state = state_of(task.queries, kind);
    // Finished queries keep their state. A second call, as when a stopped task is closed,
    // therefore finds nothing left to cancel.
    if (!is_running(state)) continue;
    if (g_requests && g_requests->cancel) g_requests->cancel(task, kind);
    state = query_state::cancelled;
  }
  task.queries.hub_retry.cancel();
  task.queries.peer_retry.cancel();
}

void pt_set_origin_mode(p2sp_task& task) {
  if (task.type != creation_type::new_by_url) return;
  // Read before the mode is switched off, since afterwards the flag could no longer tell whether
  // the hubs still have to be asked.
  const bool was_origin_only = task.connections.origin_only;
  cm_set_origin_mode(task.connections, false);
  if (was_origin_only) ignore_result(pt_start_query(task));
}

bool pt_is_shub_ok(const p2sp_task& task) {
  // Relies on the order of query_state: `answered`, `failed` and `cancelled` come after `running`.
  // `hub_answered` stays true while the hub is asked again, so a requery does not hold the pipe
  // back.
  return pt_queries_are_inert() || task.queries.hub_answered || task.queries.hub > query_state::running;
}

void pt_notify_res_query_shub(p2sp_task& task, const shub_answer& answer) {
  p2sp_queries& queries = task.queries;
  if (dm_get_status_code(task.data) != STATUS_RUNNING) {
    queries.hub = query_state::cancelled;
    return;
  }
  // Drops an answer that no open question waits for, such as one that arrives after pt_stop_query.
  if (!is_running(queries.hub)) return;
  if (answer.error != SUCCESS) {
    queries.hub = query_state::failed;
  } else {
    queries.hub = query_state::answered;
    if (answer.result_byte == 0) queries.flags |= HUB_HAD_INFORMATION;
    // The hub may know the file and yet give no valid gcid. That sets HUB_HAD_INFORMATION but is
    // otherwise treated like an unknown file.
    if (answer.result_byte == 0 && ka_is_cid_valid(answer.gcid)) {
      if (!apply_hub_answer(task, answer)) return;
    } else if (ask_hub_with_other_form(task)) {
      return;
    } else {
      give_up_on_hub(task);
    }
  }
  // Reached after a failed request, an applied answer and a hub given up on; a question just sent
  // in another form waits for its own answer first.
  start_hub_timer(task);
}

void pt_notify_res_query_peers(p2sp_task& task, p2sp_hub_kind kind, result error, uint8_t result_byte,
                               uint32_t tracker_value) {
  query_state& state = state_of(task.queries, kind);
  if (dm_get_status_code(task.data) != STATUS_RUNNING) {
    state = query_state::cancelled;
    return;
  }
  if (error == SUCCESS && result_byte == 0) {
    state = query_state::answered;
    mark_peer_answer(task.queries, kind, tracker_value);
    cm_create_pipes(task.connections);
  } else {
    state = query_state::failed;
  }
  // Started after success too, because the peer hub and the tracker are asked again for further
  // peers.
  start_peer_timer(task);
}

result pt_notify_res_query_cdn(p2sp_task& task, const cdn_answer& answer) {
  query_state& state = task.queries.cdn_manager;
  if (dm_get_status_code(task.data) != STATUS_RUNNING) {
    state = query_state::cancelled;
    return SUCCESS;
  }
  if (answer.error != SUCCESS || answer.result_byte != 0) {
    state = query_state::failed;
  } else if (!answer.last) {
    // One peer of the stream: the state stays `running` and no timer starts. With three peers,
    // three calls end in this branch and the fourth, marked last, sets `answered` and opens the
    // pipes for all of them.
    const std::optional<uint32_t> address = ka_inet_aton(answer.address);
    if (!address) return FAILURE;
    // Without a known gcid the peer is passed over, and the stream still goes on with SUCCESS.
    if (const std::optional<file_identity> identity = task.functions->get_identity(task, NO_FILE_INDEX)) {
      ignore_result(cm_add_cdn_peer_resource(task.connections, NO_FILE_INDEX,
                                             {.content_id = identity->gcid,
                                              .file_size = identity->file_size,
                                              .address = *address,
                                              .tcp_port = answer.port,
                                              .from = resource_from::cdn_manager}));
    }
    return SUCCESS;
  } else {
    state = query_state::answered;
    cm_create_pipes(task.connections);
  }
  start_peer_timer(task);
  return SUCCESS;
}

}  // namespace dravex
