// The statistics reports of a torrent task, from what the task keeps of its torrent and its sub-files.
#include "bittorrent/bt_report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/data_manager/content_hashes.h"
#include "services/reporter/reporter.h"

namespace dravex {
namespace {

// What the two reports of a sub-file say of it, with the texts and hashes that the report points into.
struct sub_file_facts {
  std::string path;
  std::vector<content_id> block_hashes;
  bt_file_report report;
};

// The block ids that a sub-file keeps are the hub's: its data is hashed only to check them.
std::vector<content_id> block_hashes_of(const bt_hub_ids& hub) {
  std::vector<content_id> hashes(hub.block_ids.size() / CID_SIZE);
  for (size_t at = 0; at < hashes.size(); ++at)
    std::copy_n(hub.block_ids.begin() + static_cast<ptrdiff_t>(at * CID_SIZE), CID_SIZE, hashes[at].begin());
  return hashes;
}

result sub_file_facts_of(const bt_task& task, uint32_t file_index, sub_file_facts& facts) {
  const auto found = task.sub_files.find(file_index);
  if (found == task.sub_files.end() || file_index >= task.torrent.files.size())
    return BT_ERR_FILE_NOT_SELECTED;
  const bt_sub_file& sub_file = found->second;
  const torrent_file& file = task.torrent.files[file_index];
  // A file whose blocks were all hashed, for the hub's ids, reports the gcid of its own data.
  const std::optional<content_id> computed = sub_file.file ? get_file_gcid(*sub_file.file) : std::nullopt;
  facts.path = file.path + file.name;
  facts.block_hashes = block_hashes_of(sub_file.hub);
  facts.report = {.info_hash = task.torrent.info_hash,
                  .file_index = file_index,
                  .title = task.torrent.title,
                  .path = facts.path,
                  .file_size = sub_file.size,
                  .cid = sub_file.hub.cid.value_or(content_id{}),
                  .gcid = report_gcid(computed, sub_file.hub.gcid),
                  .block_size = sub_file.hub.block_size,
                  .block_hashes = facts.block_hashes,
                  .torrent_size = task.torrent.total_size,
                  .file_offset = file.offset,
                  .piece_size = task.torrent.piece_length,
                  .download_time = bfm_get_file_download_time(task, file_index)};
  return SUCCESS;
}

}  // namespace

result reporter_bt_insert_res(bt_task& task, uint32_t file_index) {
  sub_file_facts facts;
  DRAVEX_TRY(sub_file_facts_of(task, file_index, facts));
  if (facts.report.file_size < SMALLEST_INSERTED_FILE) return SUCCESS;
  return reporter_build_and_commit(facts.report, reporter_build_report_bt_insert_res_cmd);
}

result reporter_bt_download_stat(bt_task& task, uint32_t file_index) {
  sub_file_facts facts;
  DRAVEX_TRY(sub_file_facts_of(task, file_index, facts));
  return reporter_build_and_commit(facts.report, reporter_build_report_bt_download_stat_cmd);
}

result reporter_bt_task_download_stat(bt_task& task) {
  const torrent_parser& torrent = task.torrent;
  const uint32_t ran = task.last_run_time > task.start_time ? task.last_run_time - task.start_time : 0;
  const bt_task_report report{.info_hash = torrent.info_hash,
                              .title = torrent.title,
                              .file_count = static_cast<uint32_t>(torrent.files.size()),
                              .torrent_size = torrent.total_size,
                              .piece_size = torrent.piece_length,
                              .duration = ran};
  return reporter_build_and_commit(report, reporter_build_report_bt_task_download_stat_cmd);
}

result bt_report_single_file(bt_task& task, uint32_t file_index, bool success) {
  const auto found = task.sub_files.find(file_index);
  if (found == task.sub_files.end()) return BT_ERR_FILE_NOT_SELECTED;
  if (!success) return SUCCESS;
  if (!found->second.hub.known) DRAVEX_TRY(reporter_bt_insert_res(task, file_index));
  return reporter_bt_download_stat(task, file_index);
}

result bt_notify_report_task_success(bt_task& task) {
  return reporter_bt_task_download_stat(task);
}

void bt_report_success(bt_task& task) {
  if (!task.complete_at_start) ignore_result(bt_notify_report_task_success(task));
}

}  // namespace dravex
