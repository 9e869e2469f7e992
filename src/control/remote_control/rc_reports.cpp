// The remote-control client's reports: the walk that describes the manager's tasks, the task list that a
// wake-up asks for, the periodic progress reports, and the manager's news of started and destroyed tasks.
#include <algorithm>
#include <chrono>
#include <vector>

#include <dravex/manager_tasks.h>

#include "control/remote_control/rc_context.h"
#include "formats/seed_info.h"
#include "manager/engine_wrappers.h"
#include "manager/task_manager.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr size_t FIRST_ID_ROOM = 20;
constexpr size_t URL_ROOM = 4096;
constexpr uint32_t TO_UTF8_MODE = 2;
constexpr uint32_t PERCENT = 100;
constexpr uint32_t QUENZO_PROGRESS_SCALE = 100;

// Remote state codes.
constexpr uint32_t REMOTE_RUNNING = 0;
constexpr uint32_t REMOTE_WAITING = 8;
constexpr uint32_t REMOTE_PAUSED = 9;
constexpr uint32_t REMOTE_SUCCESS = 11;
constexpr uint32_t REMOTE_FAILED = 12;
constexpr uint32_t REMOTE_DELETED = 15;

// Record kinds.
constexpr uint32_t KIND_URL = 1;
constexpr uint32_t KIND_BT = 2;
constexpr uint32_t KIND_EMULE = 3;

bool is_url_type(uint32_t type) {
  return type == OGM_TASK_URL || type == OGM_TASK_EMULE;
}
bool is_bt_type(uint32_t type) {
  return type == OGM_TASK_BT || type == OGM_TASK_MAGNET;
}
bool is_described_as_url(uint32_t type) {
  return is_url_type(type) || type == OGM_TASK_CID_SIZE_GCID;
}
bool is_active(const ogm_task_info& info) {
  return info.state == OGM_STATE_WAITING || info.state == OGM_STATE_RUNNING;
}

// The values that both kinds of record share.
struct common_values {
  uint32_t state = 0;
  uint64_t elapsed = 0;
  uint32_t progress = 0;
  uint32_t average_speed = 0;
  uint32_t current_speed = 0;
  uint64_t remaining = 0;
  uint64_t expected_end = 0;
};

uint32_t remote_state(const ogm_task_info& info) {
  if (info.is_deleted != 0) return REMOTE_DELETED;
  switch (info.state) {
    case OGM_STATE_WAITING: return REMOTE_WAITING;
    case OGM_STATE_RUNNING: return REMOTE_RUNNING;
    case OGM_STATE_PAUSED: return REMOTE_PAUSED;
    case OGM_STATE_SUCCESS: return REMOTE_SUCCESS;
    default: return REMOTE_FAILED;
  }
}

common_values common_of(const ogm_task_info& info) {
  common_values v{.state = remote_state(info)};
  const bool running = info.state == OGM_STATE_RUNNING && info.is_deleted == 0;
  if (running) {
    v.elapsed = ka_time() - info.start_time;
  } else if (info.state != OGM_STATE_WAITING) {
    v.elapsed = info.finish_time - info.start_time;
  }
  if (info.state == OGM_STATE_SUCCESS) {
    v.progress = PERCENT;
  } else if (info.file_size != 0) {
    v.progress = static_cast<uint32_t>(info.downloaded_size * PERCENT / info.file_size);
  }
  if (info.file_size != 0 && v.elapsed != 0)
    v.average_speed = static_cast<uint32_t>(info.downloaded_size / v.elapsed);
  if (running) {
    ogm_running_status status{};
    if (dt_get_task_running_status(info.task_id, status) == SUCCESS) {
      v.current_speed = status.download_speed;
      if (status.file_size > status.downloaded_size && v.average_speed != 0)
        v.remaining = (status.file_size - status.downloaded_size) / v.average_speed;
    }
  }
  if (running || info.state == OGM_STATE_SUCCESS) v.expected_end = info.start_time + v.elapsed + v.remaining;
  return v;
}

rc_channel_fields channels_of(uint32_t task_id) {
  decltype(dt_task::hsc_record) hsc{};
  ignore_result(dt_get_task_hsc_info(task_id, hsc));
  decltype(dt_task::quenzo_record) quenzo{};
  ignore_result(dt_get_quenzo_task_info(task_id, quenzo));

  // The channel record: product (u64), sub id, channel word, state ... error at 40, permitted at 44.
  byte_reader h{hsc};
  rc_channel_fields c{.hsc_value = h.le64(), .hsc_word = h.le32()};
  h.skip(sizeof(uint32_t));
  c.hsc_id = h.le32();
  c.hsc_state = static_cast<uint8_t>(h.le32());
  h.skip(sizeof(uint32_t) + sizeof(uint64_t) + sizeof(uint32_t));
  c.hsc_error = h.le32();
  c.hsc_permitted = static_cast<uint8_t>(h.le32());

  // The offline record: a u64 value and five words.
  byte_reader q{quenzo};
  c.quenzo_value = q.le64();
  c.quenzo_word1 = q.le32();
  c.quenzo_word2 = q.le32();
  c.quenzo_word3 = q.le32();
  c.quenzo_progress = static_cast<uint8_t>(q.le32() / QUENZO_PROGRESS_SCALE);
  c.quenzo_byte = static_cast<uint8_t>(q.le32());
  return c;
}

// Fills `into` through a getter that says how much room it needs, asking once more with that room when the
// first was too small. Empty unless the getter succeeds.
template <typename Container, typename Getter>
result read_whole(Container& into, Getter&& getter) {
  uint32_t count = static_cast<uint32_t>(into.size());
  result code = getter(into.data(), count);
  if (code == NOT_ENOUGH_BUFFER) {
    into.resize(count);
    code = getter(into.data(), count);
  }
  into.resize(code == SUCCESS ? std::min<size_t>(count, into.size()) : 0);
  return code;
}

// A link read by one of the manager's URL getters, or empty.
template <typename Getter>
std::string link_of(uint32_t task_id, Getter&& getter) {
  std::string link(URL_ROOM, '\0');
  ignore_result(
      read_whole(link, [&](char* into, uint32_t& length) { return getter(task_id, into, length); }));
  return link;
}

// The figures of a task's progress, which both kinds of record carry.
template <typename Record>
void put_progress(Record& record, const ogm_task_info& info) {
  const common_values v = common_of(info);
  record.current_speed = v.current_speed;
  record.average_speed = v.average_speed;
  record.start_time = info.start_time;
  record.elapsed = v.elapsed;
  record.remaining = v.remaining;
  record.expected_end = v.expected_end;
  record.state = v.state;
  record.progress = v.progress;
  record.fail_code = info.fail_code;
  record.channels = channels_of(info.task_id);
}

rc_task_info task_record(const ogm_task_info& info) {
  rc_task_info record{.task_id = info.task_id,
                      .url = link_of(info.task_id, dt_get_p2sp_task_url),
                      .referrer = link_of(info.task_id, dt_get_p2sp_task_ref_url),
                      .file_name = info.file_name,
                      .save_directory = info.file_path,
                      .kind = info.type == OGM_TASK_EMULE ? KIND_EMULE : KIND_URL,
                      .file_size = info.file_size};
  put_progress(record, info);
  return record;
}

std::vector<rc_bt_file_info> file_records(const ogm_task_info& info, const torrent_seed_info* torrent) {
  std::vector<rc_bt_file_info> files(info.total_file_num);
  for (uint32_t i = 0; i < files.size(); ++i) {
    ogm_bt_file_info file{};
    ignore_result(dt_get_bt_file_info(info.task_id, i, file));
    rc_bt_file_info& record = files[i];
    record = {.downloaded = file.downloaded_size,
              .file_index = i,
              .file_size = file.file_size,
              .status = file.status,
              .progress = file.file_size == 0
                              ? 0
                              : static_cast<uint32_t>(file.downloaded_size * PERCENT / file.file_size),
              .selected = static_cast<uint8_t>(file.one)};
    if (torrent != nullptr && i < torrent->file_count) {
      record.name.assign(torrent->files[i].name, torrent->files[i].name_length);
      record.file_size = torrent->files[i].size;
    }
  }
  return files;
}

rc_bt_task_info bt_task_record(const ogm_task_info& info, bool wake_up, bool re_reported) {
  rc_bt_task_info record{.title = info.file_name,
                         .save_directory = info.file_path,
                         .file_size = info.file_size,
                         .task_id = info.task_id,
                         .second_title = info.file_name,
                         .second_save_directory = info.file_path,
                         .kind = KIND_BT};
  put_progress(record, info);
  if (wake_up && info.type == OGM_TASK_MAGNET)
    record.magnet_url = link_of(info.task_id, dt_get_bt_magnet_task_url);

  torrent_seed_info* torrent = nullptr;
  std::string seed_path;
  if ((wake_up || info.state != OGM_STATE_RUNNING || re_reported) &&
      dt_get_bt_task_seed_file(info.task_id, seed_path) == SUCCESS) {
    ignore_result(tp_get_seed_info(tp_module{}, seed_path, TO_UTF8_MODE, torrent));
  }
  record.files = file_records(info, torrent);
  if (torrent != nullptr) tp_release_seed_info(torrent);
  return record;
}

result all_task_ids(std::vector<uint32_t>& ids) {
  ids.resize(FIRST_ID_ROOM);
  return read_whole(ids, [](uint32_t* into, uint32_t& count) { return dt_get_all_task_ids(into, count); });
}

// Whether a task is described in this walk; a task described while not running waits for news of it.
bool chosen(rc_ctrl& context, const ogm_task_info& info) {
  if (info.type == OGM_TASK_MAGNET && context.re_report.contains(info.task_id)) return true;
  if (!context.reported.contains(info.task_id)) return true;
  if (info.state != OGM_STATE_RUNNING) return false;
  context.reported.erase(info.task_id);
  return true;
}

void describe(rc_ctrl& context, const ogm_task_info& info, bool wake_up, rc_task_lists& lists) {
  const bool running = info.state == OGM_STATE_RUNNING;
  const bool re_reported = context.re_report.contains(info.task_id);
  if (is_described_as_url(info.type)) {
    if (lists.tasks.size() >= RC_MAX_RECORDS) {
      lists.more = true;
      return;
    }
    lists.tasks.push_back(task_record(info));
  } else if (is_bt_type(info.type)) {
    if (lists.bt_tasks.size() >= RC_MAX_RECORDS || (wake_up && !running)) {
      lists.more = true;
      return;
    }
    lists.bt_tasks.push_back(bt_task_record(info, wake_up, re_reported));
  } else {
    return;
  }
  if (!running) context.reported.insert(info.task_id);
  if (re_reported) context.re_report.erase(info.task_id);
}

// Destroyed tasks are reported by their id and the deleted state, oldest first, as room allows.
void add_deleted(rc_ctrl& context, rc_task_lists& lists) {
  while (lists.tasks.size() < RC_MAX_RECORDS && !context.deleted_url_tasks.empty()) {
    lists.tasks.push_back({.task_id = context.deleted_url_tasks.front(), .state = REMOTE_DELETED});
    context.deleted_url_tasks.pop_front();
  }
  while (lists.bt_tasks.size() < RC_MAX_RECORDS && !context.deleted_bt_tasks.empty()) {
    lists.bt_tasks.push_back({.task_id = context.deleted_bt_tasks.front(), .state = REMOTE_DELETED});
    context.deleted_bt_tasks.pop_front();
  }
}

result rc_get_task_info(rc_ctrl& context, bool wake_up, rc_task_lists& lists) {
  std::vector<uint32_t> ids;
  DRAVEX_TRY(all_task_ids(ids));
  context.active_url_tasks = 0;
  context.active_bt_tasks = 0;
  if (wake_up) context.reported.clear();
  for (const uint32_t id : ids) {
    ogm_task_info info{};
    if (dt_get_task_info(id, info) != SUCCESS) break;
    if (info.is_deleted != 0) continue;
    if (is_active(info) && is_url_type(info.type)) ++context.active_url_tasks;
    if (is_active(info) && is_bt_type(info.type)) ++context.active_bt_tasks;
    if (chosen(context, info)) describe(context, info, wake_up, lists);
  }
  add_deleted(context, lists);
  return SUCCESS;
}

// Once for the delay, then at the stored interval.
void start_report_timer(rc_ctrl& context, uint32_t seconds) {
  context.report_timer.start_once(std::chrono::seconds{seconds}, [&context] {
    ignore_result(rc_handle_task_process_req(context));
    start_report_timer(context, context.report_interval);
  });
}

// A server that asks for reports without pause gets them at the pace that requests set.
uint32_t usable_interval(uint32_t seconds) {
  return seconds == 0 ? RC_DEFAULT_REPORT_SECONDS : seconds;
}

}  // namespace

result rc_handle_task_process_req(rc_ctrl& context) {
  rc_task_lists lists;
  DRAVEX_TRY(rc_get_task_info(context, false, lists));
  std::vector<uint8_t> command;
  DRAVEX_TRY(rc_build_task_process_req(rc_client_version(), lists, command));
  rc_send(context, command);
  return SUCCESS;
}

void rc_create_new_task_process_time_out(rc_ctrl& context, uint32_t seconds, uint32_t companion) {
  context.report_interval = usable_interval(seconds);
  context.interval_companion = companion;
  start_report_timer(context, context.report_interval);
}

void rc_recv_task_list_wake_up(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_wake_up wake_up;
  if (rc_parse_task_list_wake_up(body, wake_up) != SUCCESS) return;
  if (!wake_up.jump_key.empty()) {
    ignore_result(
        iog_quenzo_set_user_info(wake_up.jump_key.data(), static_cast<uint32_t>(wake_up.jump_key.size()),
                                 low_word(wake_up.user_id), high_word(wake_up.user_id), wake_up.vip_level));
  }
  rc_task_lists lists;
  if (rc_get_task_info(context, true, lists) != SUCCESS) return;
  std::vector<uint8_t> command;
  if (rc_build_task_list_req(rc_client_version(), lists, command) == SUCCESS) rc_send(context, command);
}

void rc_recv_task_list_resp(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_interval interval;
  if (rc_parse_task_list_resp(body, interval) == SUCCESS)
    rc_create_new_task_process_time_out(context, interval.seconds, interval.companion);
}

// The running timer keeps its time; the new interval counts from its next firing.
void rc_recv_task_process_resp(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_interval interval;
  if (rc_parse_task_process_resp(body, interval) != SUCCESS) return;
  context.report_interval = usable_interval(interval.seconds);
  context.interval_companion = interval.companion;
}

void rc_remove_static_task_id(uint32_t task_id) {
  if (rc_ctrl* context = rc_context()) context->reported.erase(task_id);
}

void rc_notify_destory_task(uint32_t task_id, uint32_t task_type) {
  rc_ctrl* context = rc_context();
  if (context == nullptr) return;
  if (is_bt_type(task_type)) context->deleted_bt_tasks.push_back(task_id);
  if (is_url_type(task_type)) context->deleted_url_tasks.push_back(task_id);
}

void rc_add_dynamic_report_task_id(uint32_t task_id) {
  if (rc_ctrl* context = rc_context()) context->re_report.insert(task_id);
}

void rc_remove_dynamic_report_task_id(uint32_t task_id) {
  if (rc_ctrl* context = rc_context()) context->re_report.erase(task_id);
}

void rc_report_task_process() {
  rc_ctrl* context = rc_context();
  if (context == nullptr || context->state != rc_state::CONTROLLED || !context->report_timer.is_running())
    return;
  start_report_timer(*context, RC_DEFAULT_REPORT_SECONDS);
}

}  // namespace dravex
