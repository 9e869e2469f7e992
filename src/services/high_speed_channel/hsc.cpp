// The high-speed channel's permissions for each task, its requests to the channel server and the switches.
#include "services/high_speed_channel/hsc.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <list>
#include <memory>

#include "core/connect_manager/admission.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/hex.h"
#include "platform/os/identity.h"
#include "services/plain_get/plain_get.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto RETRY_TICK = 1s;
constexpr uint8_t MAX_RETRIES = 3;
constexpr size_t MAX_VALUE_LENGTH = 127;
constexpr size_t MAX_REPLY_BODY = 64 * 1024;

// One permission request; kept until its answer is handled, its retries are spent or its task closes.
struct hsc_request {
  uint32_t task_id = 0;
  bool submit = false;
  hsc_file_ids ids;
  plain_get get;
  scoped_timer retry;
};

struct hsc_module {
  hsc_setting setting;
  std::atomic<bool> auto_enable{false};
  uint64_t remaining_flow = 0;
  hsc_file_reader read_ids;
  std::function<bool(const download_task&)> waits_for_torrent;
  std::function<download_task*(uint32_t)> find_task;
  std::function<void()> refresh_table;
  std::list<std::unique_ptr<hsc_request>> requests;
};

hsc_module& module() {
  static hsc_module& state = *new hsc_module;
  return state;
}

void channel_on(download_task& task) {
  task.hsc.state = hsc_state::ON;
  cm_enable_high_speed_channel(task.connections);
  ignore_result(cm_update_cdn_pipes(task.connections));
}

bool is_torrent(const download_task& task) {
  return task.kind() == task_kind::BITTORRENT;
}

// A torrent asks for each accelerated sub-file of a known size, and waits for every submit that went out.
result submit_for(download_task& task) {
  if (!module().read_ids) return NOT_IMPLEMENT;
  std::vector<hsc_file_ids> files;
  DRAVEX_TRY(module().read_ids(task, NO_FILE_INDEX, files));
  if (!is_torrent(task)) {
    task.hsc.pending_submits = 0;
    if (files.empty()) return NOT_IMPLEMENT;
    if (!ka_is_cid_valid(files.front().gcid)) return DT_ERR_INVALID_GCID;
    if (!ka_is_cid_valid(files.front().cid)) return DT_ERR_INVALID_TCID;
    return hsc_pq_submit(task, files.front(), true);
  }
  uint32_t sent = 0;
  result last = SUCCESS;
  for (const hsc_file_ids& ids : files) {
    if (ids.file_size == 0) continue;
    last = hsc_pq_submit(task, ids, true);
    if (last == SUCCESS) ++sent;
  }
  task.hsc.pending_submits = sent;
  return sent == 0 ? HSC_NO_SUBMIT_SENT : last;
}

// A channel peer serves one file: a torrent's sub-file, whose own ids are asked about, or the task's file,
// asked about under the peer's gcid and size with the task's cid.
void submit_for_peer(download_task& task, uint32_t file_index, const content_id& gcid, uint64_t file_size) {
  if (!module().read_ids || (is_torrent(task) && file_index == NO_FILE_INDEX)) return;
  std::vector<hsc_file_ids> files;
  if (module().read_ids(task, file_index, files) != SUCCESS || files.empty()) return;
  if (is_torrent(task)) {
    if (files.front().file_size != 0 && hsc_pq_submit(task, files.front(), true) == SUCCESS)
      ++task.hsc.pending_submits;
    return;
  }
  if (!ka_is_cid_valid(files.front().cid)) return;
  ignore_result(hsc_pq_submit(task, {.gcid = gcid, .cid = files.front().cid, .file_size = file_size}, true));
}

void forget(const hsc_request& request) {
  std::erase_if(module().requests, [&](const auto& kept) { return kept.get() == &request; });
}

std::string channel_request(const download_task& task, const hsc_file_ids& ids, std::string_view peer_id,
                            bool submit) {
  const hsc_setting& setting = module().setting;
  std::string target = "/channel?peerid=" + std::string{peer_id} + "&gcid=" + str2hex(ids.gcid) + '&';
  if (task.hsc.product_id != 0 && task.hsc.sub_id != 0) {
    target += "productid=" + std::to_string(task.hsc.product_id) +
              "&subid=" + std::to_string(task.hsc.sub_id) + '&';
  } else {
    target += "cid=" + str2hex(ids.cid) + "&fileSize=" + std::to_string(ids.file_size) + '&';
  }
  if (submit) target += "submit=1";
  return "GET " + target + " HTTP/1.1\r\nHost: " + setting.host + ':' + std::to_string(setting.port) +
         "\r\nConnection: close\r\n\r\n";
}

void on_answer(hsc_request& request, result outcome, std::string_view body);

result send_request(hsc_request& request, download_task& task) {
  std::string peer_id;
  DRAVEX_TRY(get_peerid(peer_id));
  hsc_request* sent = &request;
  return request.get.start(
      module().setting.host, module().setting.port,
      channel_request(task, request.ids, peer_id, request.submit), MAX_REPLY_BODY,
      [sent](result outcome, std::string_view body) { on_answer(*sent, outcome, body); });
}

void on_submit_answer(download_task& task, const channel_answer& answer) {
  hsc_info& hsc = task.hsc;
  if (is_torrent(task)) {
    if (answer.rtn == 0) {
      hsc.error_code = 0;
      hsc.state = hsc_state::ON;
    } else if (hsc.state != hsc_state::ON) {
      hsc.error_code = static_cast<int32_t>(answer.rtn);
      hsc.needed_size = 0;
    }
    if (hsc.pending_submits > 0) --hsc.pending_submits;
  } else {
    hsc.error_code = static_cast<int32_t>(answer.rtn);
    hsc.needed_size = answer.needed_size;
  }
  if (answer.rtn == 0) module().remaining_flow = answer.extra_size + answer.solidified_size;
  if (hsc.error_code == 0) return channel_on(task);
  if (is_torrent(task) && hsc.pending_submits > 0) return;
  hsc.state = hsc_state::FAILED;
  hsc.needed_size = 0;
}

void on_query_answer(download_task& task, const hsc_request& request, const channel_answer& answer) {
  hsc_info& hsc = task.hsc;
  hsc.channel_type = static_cast<int32_t>(answer.channel_type.value_or(-1));
  if (is_torrent(task)) {
    hsc.needed_size += answer.needed_size;
    if (hsc.error_code != 0) hsc.error_code = static_cast<int32_t>(answer.rtn);
  } else {
    hsc.error_code = static_cast<int32_t>(answer.rtn);
    hsc.needed_size = answer.needed_size;
  }
  module().remaining_flow = answer.extra_size + answer.solidified_size;
  hsc.query_state = static_cast<uint32_t>(hsc_query_state::ANSWERED);
  hsc.retry_count = 0;
  if (answer.rtn == 0) {
    hsc.flags |= HSC_QUERY_SAID_YES;
    if (hsc.flags & HSC_VIP_HUB_HAS_PEERS) hsc.permitted = true;
  }
  if (hsc.state != hsc_state::ON && hsc.permitted && hsc.enabled)
    ignore_result(hsc_pq_submit(task, request.ids, true));
}

// A reply that lacks a value ends its request as a failure of its kind.
void on_malformed(download_task& task, const hsc_request& request) {
  task.hsc.error_code = static_cast<int32_t>(HSC_REPLY_INCOMPLETE);
  if (request.submit) {
    task.hsc.state = hsc_state::FAILED;
  } else {
    task.hsc.query_state = static_cast<uint32_t>(hsc_query_state::FAILED);
  }
}

// The request failed on its way: tried again at the next tick, three times at most.
void on_lost(hsc_request& request, download_task& task) {
  hsc_info& hsc = task.hsc;
  const bool waiting = request.submit ? hsc.state == hsc_state::ASKING
                                      : hsc.query_state == static_cast<uint32_t>(hsc_query_state::ASKING);
  if (!waiting) return forget(request);
  if (hsc.retry_count++ < MAX_RETRIES) {
    hsc_request* kept = &request;
    return request.retry.start_once(RETRY_TICK, [kept] {
      download_task* owner = module().find_task ? module().find_task(kept->task_id) : nullptr;
      if (!owner || send_request(*kept, *owner) != SUCCESS) {
        if (owner)
          on_lost(*kept, *owner);
        else
          forget(*kept);
      }
    });
  }
  if (request.submit && hsc.state != hsc_state::ON) {
    hsc.state = hsc_state::FAILED;
    hsc.error_code = static_cast<int32_t>(HSC_REQUEST_FAILED);
  }
  if (!request.submit && hsc.state != hsc_state::ON &&
      hsc.query_state != static_cast<uint32_t>(hsc_query_state::ANSWERED)) {
    hsc.query_state = static_cast<uint32_t>(hsc_query_state::FAILED);
    hsc.error_code = static_cast<int32_t>(HSC_REQUEST_FAILED);
  }
  forget(request);
}

void on_answer(hsc_request& request, result outcome, std::string_view body) {
  download_task* task = module().find_task ? module().find_task(request.task_id) : nullptr;
  if (!task) return forget(request);
  if (outcome != SUCCESS) return on_lost(request, *task);
  const std::optional<channel_answer> answer = read_channel_answer(body);
  if (!answer || (!request.submit && !answer->whole) || (answer->rtn == 0 && !answer->whole)) {
    on_malformed(*task, request);
  } else if (request.submit) {
    on_submit_answer(*task, *answer);
  } else {
    on_query_answer(*task, request, *answer);
  }
  forget(request);
}

}  // namespace

hsc_setting& get_hsc_setting() {
  return module().setting;
}

void hsc_register_file_reader(hsc_file_reader reader) {
  module().read_ids = std::move(reader);
}

void hsc_register_torrent_wait(std::function<bool(const download_task&)> waits) {
  module().waits_for_torrent = std::move(waits);
}

void hsc_register_task_lookup(std::function<download_task*(uint32_t)> lookup) {
  module().find_task = std::move(lookup);
}

void hsc_register_table_refresh(std::function<void()> refresh) {
  module().refresh_table = std::move(refresh);
}

result hsc_pq_init_module() {
  module().auto_enable = false;
  module().remaining_flow = 0;
  module().requests.clear();
  dt_set_channel_peer_hook(hsc_handle_auto_enable);
  return SUCCESS;
}

void hsc_pq_uninit_module() {
  dt_set_channel_peer_hook(nullptr);
  module().auto_enable = false;
  module().requests.clear();
}

void hsc_init_info(hsc_info& info) {
  info = {};
  info.enabled = module().auto_enable;
}

result hsc_enable(download_task& task) {
  hsc_info& hsc = task.hsc;
  if (!hsc.permitted) return HSC_NOT_PERMITTED;
  hsc.enabled = true;
  if (hsc.state == hsc_state::ON) return HSC_ALREADY_ON;
  if (hsc.state == hsc_state::ASKING) return HSC_SUBMITTING;
  if (hsc.used_before || hsc.state == hsc_state::SWITCHED_OFF) {
    channel_on(task);
    return SUCCESS;
  }
  DRAVEX_TRY(submit_for(task));
  if (module().refresh_table) module().refresh_table();
  return SUCCESS;
}

result hsc_disable(download_task& task) {
  hsc_info& hsc = task.hsc;
  hsc.enabled = false;
  if (hsc.state == hsc_state::ON) {
    hsc.state = hsc_state::SWITCHED_OFF;
    cm_disable_high_speed_channel(task.connections);
    ignore_result(cm_update_cdn_pipes(task.connections));
    return SUCCESS;
  }
  hsc.state = hsc_state::OFF;
  if (task.connections.cdn.high_speed_channel) cm_disable_high_speed_channel(task.connections);
  return HSC_NOT_ON;
}

void hsc_set_product_sub_id(download_task& task, uint32_t product_id, uint32_t sub_id) {
  task.hsc.product_id = product_id;
  task.hsc.sub_id = sub_id;
}

void hsc_set_g_auto_enable_stat(bool on) {
  module().auto_enable = on;
}

bool hsc_get_g_auto_enable_stat() {
  return module().auto_enable;
}

void hsc_auto_sw(download_task& task) {
  task.hsc.enabled = module().auto_enable;
}

void hsc_handle_auto_enable(download_task& task, uint32_t file_index, const content_id& gcid,
                            uint64_t file_size) {
  hsc_info& hsc = task.hsc;
  constexpr uint8_t BOTH = HSC_QUERY_SAID_YES | HSC_VIP_HUB_HAS_PEERS;
  if ((hsc.flags & BOTH) != BOTH) return;
  hsc.permitted = true;
  if (hsc.used_before && hsc.state != hsc_state::SWITCHED_OFF) {
    hsc.state = hsc_state::ON;
    hsc.enabled = true;
  }
  if (!hsc.enabled) return;
  if (hsc.state != hsc_state::OFF && !hsc.force_submit) {
    if (hsc.state == hsc_state::ON && !task.connections.cdn.high_speed_channel) channel_on(task);
    return;
  }
  submit_for_peer(task, file_index, gcid, file_size);
}

void hsc_set_vip_peer_count(download_task& task, uint32_t count) {
  hsc_info& hsc = task.hsc;
  hsc.vip_peer_count = count;
  if (count == 0) return;
  if (hsc.flags & HSC_QUERY_SAID_YES) hsc.permitted = true;
  hsc.flags |= HSC_VIP_HUB_HAS_PEERS;
}

result hsc_close(download_task& task) {
  std::erase_if(module().requests, [&task](const auto& request) { return request->task_id == task.id; });
  return SUCCESS;
}

bool hsc_pq_is_hsc_available(const download_task& task) {
  return task.hsc.state == hsc_state::ON && task.hsc.permitted;
}

}  // namespace dravex

namespace dravex {
namespace {

// The value behind `name`, searched from `from` on; it ends at the next '&' or at the body's end.
std::optional<std::string_view> value_of(std::string_view body, std::string_view name, size_t& from) {
  const size_t found = body.find(name, from);
  if (found == std::string_view::npos) return std::nullopt;
  const size_t start = found + name.size();
  const size_t end = std::min(body.find('&', start), body.size());
  from = end;
  const std::string_view value = body.substr(start, end - start);
  if (value.size() > MAX_VALUE_LENGTH) return std::nullopt;
  return value;
}

template <typename Number>
std::optional<Number> number_of(std::string_view value) {
  Number number{};
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// A size given as negative counts as none.
std::optional<uint64_t> size_of(std::string_view value) {
  if (value.starts_with('-')) return uint64_t{0};
  return number_of<uint64_t>(value);
}

}  // namespace

std::optional<channel_answer> read_channel_answer(std::string_view body) {
  size_t from = 0;
  const auto rtn = value_of(body, "rtn=", from);
  const std::optional<int64_t> code = rtn ? number_of<int64_t>(*rtn) : std::nullopt;
  if (!code) return std::nullopt;
  channel_answer answer{.rtn = *code};
  const auto type = value_of(body, "channelType=", from);
  const auto solidified = value_of(body, "solidifiedSize=", from);
  const auto extra = value_of(body, "extraSize=", from);
  const auto needed = value_of(body, "neededSize=", from);
  if (!type || !solidified || !extra || !needed) return answer;
  answer.channel_type = number_of<int64_t>(*type);
  const auto sizes = std::array{size_of(*solidified), size_of(*extra), size_of(*needed)};
  if (!answer.channel_type || !sizes[0] || !sizes[1] || !sizes[2]) return std::nullopt;
  answer.solidified_size = *sizes[0];
  answer.extra_size = *sizes[1];
  answer.needed_size = *sizes[2];
  answer.whole = true;
  return answer;
}

result hsc_pq_submit(download_task& task, const hsc_file_ids& ids, bool submit) {
  if (module().waits_for_torrent && module().waits_for_torrent(task)) return BT_ERR_METADATA_PENDING;
  hsc_info& hsc = task.hsc;
  const bool is_submit = submit && hsc.query_state == static_cast<uint32_t>(hsc_query_state::ANSWERED);
  if (is_submit && !hsc.permitted) return SUCCESS;
  hsc_request& request = *module().requests.emplace_back(std::make_unique<hsc_request>());
  request.task_id = task.id;
  request.submit = is_submit;
  request.ids = ids;
  if (const result code = send_request(request, task); code != SUCCESS) {
    forget(request);
    return code;
  }
  if (is_submit) {
    if (hsc.state != hsc_state::ASKING) hsc.state = hsc_state::ASKING;
    hsc.force_submit = false;
  } else {
    hsc.query_state = static_cast<uint32_t>(hsc_query_state::ASKING);
  }
  return SUCCESS;
}

uint64_t hsc_get_g_remainning_flow() {
  return module().remaining_flow;
}

}  // namespace dravex
