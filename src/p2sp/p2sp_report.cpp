// The statistics reports of a P2SP task's end: the reporter's entries for a failed download and for a
// finished file that the server index did not know. Core thread only.
#include "core/connect_manager/connect_manager.h"
#include "p2sp/p2sp_task_internal.h"
#include "platform/text/url.h"
#include "services/reporter/reporter.h"

namespace dravex {
namespace {

constexpr uint32_t GCID_LEVEL_OF_PEERS = 1;  // the file came partly from peers

bool is_url_task(const p2sp_task& task) {
  return task.type == creation_type::new_by_url || task.type == creation_type::continue_by_url;
}

// The origin as the reports give it: without its credentials and decoded. A task by content id has none.
struct reported_origin {
  std::string url;
  std::string referrer;
};

result origin_of(const p2sp_task& task, reported_origin& origin) {
  origin = {};
  if (!is_url_task(task)) return SUCCESS;
  const file_info& file = task.data.file;
  std::optional<std::string> url = url_object_to_noauth_decode_string(file.origin_url);
  if (!url || url->empty()) return REPORTER_NO_ORIGIN_URL;
  origin = {.url = std::move(*url), .referrer = file.referrer};
  return SUCCESS;
}

file_type file_type_of(const p2sp_task& task) {
  const auto& get = task.connections.interface.functions.get_file_type;
  return get ? get() : file_type::unknown;
}

}  // namespace

result reporter_dw_fail(p2sp_task& task) {
  reported_origin origin;
  DRAVEX_TRY(origin_of(task, origin));
  const dw_fail_report report{.origin = {.url = origin.url, .referrer = origin.referrer},
                              .error_code = task.error_code,
                              .cid = dm_get_cid(task.data).value_or(content_id{}),
                              .file_size = dm_get_file_size(task.data),
                              .finished = task.finished,
                              .percent = task.percent};
  return reporter_build_and_commit(report, reporter_build_report_dw_fail_cmd);
}

// Small files, and files whose suffix says that they are no program or media, are not worth an entry.
result reporter_insertsres(p2sp_task& task) {
  const uint64_t file_size = dm_get_file_size(task.data);
  if (file_size < SMALLEST_INSERTED_FILE || file_type_of(task) == file_type::other) return SUCCESS;
  reported_origin origin;
  DRAVEX_TRY(origin_of(task, origin));
  const file_info& file = task.data.file;
  const insertsres_report report{.origin = {.url = origin.url, .referrer = origin.referrer},
                                 .file_size = file_size,
                                 .cid = dm_get_cid(task.data).value_or(content_id{}),
                                 .gcid = report_gcid(dm_get_calc_gcid(task.data), file.gcid),
                                 .gcid_level = task.report_level,
                                 .block_size = dm_get_block_size(task.data),
                                 .block_hashes = dm_get_bcids(task.data),
                                 .suffix = task.data.suffix,
                                 .has_user = ka_is_url_has_user_name(file.origin_url)};
  return reporter_build_and_commit(report, reporter_build_report_insertsres_cmd);
}

// A task that ends while peers were sending to it is reported with their level, else with the hub's.
void pt_note_end_for_reports(p2sp_task& task) {
  task.report_level = task.peer_speed != 0 ? GCID_LEVEL_OF_PEERS : task.queries.hub_level;
}

// What the stop tells the reporter of how the task ended; the reports are built and dropped at the hand-over.
void pt_report_stop(p2sp_task& task) {
  if (task.state == download_task_state::FAILED) {
    ignore_result(reporter_dw_fail(task));
    return;
  }
  const bool done =
      task.state == download_task_state::SUCCEEDED || task.state == download_task_state::DONE_WITHOUT_FILE;
  if (!done || task.queries.hub_answered || task.size_after_data) return;
  if (task.report_level == 0) task.report_level = UNKNOWN_GCID_LEVEL;
  ignore_result(reporter_insertsres(task));
}

}  // namespace dravex
