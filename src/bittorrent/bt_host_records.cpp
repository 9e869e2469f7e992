// The host reads its copy of each sub-file's progress on its own thread, without posting: the core thread
// writes a record under the board's writer claim and gives up when a reader holds it, keeping the record
// marked as changed for the next second.
#include <algorithm>

#include "bittorrent/bt_task_internal.h"

namespace dravex {
namespace {

// The host's layout: packed to 4, 52 bytes.
static_assert(sizeof(bt_file_info_for_user) == 52 && offsetof(bt_file_info_for_user, file_size) == 4 &&
              offsetof(bt_file_info_for_user, acceleration_state) == 48);

void copy_progress(const bt_sub_file& sub_file, bt_file_info_for_user& record) {
  record.file_size = sub_file.size;
  record.downloaded_size = sub_file.downloaded;
  record.written_size = sub_file.written;
  record.percent = sub_file.size == 0 ? 100 : static_cast<uint32_t>(sub_file.written * 100 / sub_file.size);
  record.status = static_cast<uint32_t>(sub_file.status);
  // A failed hub query shows until the sub-file has a code of its own.
  const bool hub_failed = sub_file.hub.state == query_state::failed && sub_file.code == SUCCESS;
  record.error_code = hub_failed ? STATUS_HUB_QUERY_FAILED : sub_file.code;
  record.hub_query_state = static_cast<uint32_t>(sub_file.hub.state);
  record.has_hub_ids = sub_file.hub.known ? 1 : 0;
  // An empty file has nothing to accelerate.
  record.acceleration_state =
      static_cast<uint32_t>(sub_file.size == 0 ? acceleration_state::ended : sub_file.acceleration);
}

auto find_record(auto& records, uint32_t file_index) {
  const auto place = std::ranges::lower_bound(records, file_index, {}, &bt_file_info_for_user::file_index);
  return place != records.end() && place->file_index == file_index ? place : records.end();
}

}  // namespace

host_records make_host_records(const std::map<uint32_t, bt_sub_file>& sub_files) {
  host_records records;
  records.reserve(sub_files.size());
  for (const auto& [index, sub_file] : sub_files) {  // the map is in index order already
    bt_file_info_for_user& record = records.emplace_back();
    record.file_index = index;
    copy_progress(sub_file, record);
  }
  return records;
}

void write_host_records(bt_task& task) {
  for (auto& [index, sub_file] : task.sub_files) {
    if (!sub_file.changed) continue;
    const auto writing = task.records.begin_write_data();
    if (!writing) return;
    if (const auto record = find_record(*writing, index); record != writing->end()) {
      copy_progress(sub_file, *record);
    }
    // A downloading sub-file moves on every second.
    sub_file.changed = sub_file.status == sub_file_status::DOWNLOADING;
  }
}

result read_host_record(const bt_task& task, uint32_t file_index, bt_file_info_for_user& record) {
  const auto reading = task.records.begin_read_data();
  if (!reading) return LOCK_SHAREBRD_FAILED;
  const auto place = find_record(*reading, file_index);
  if (place == reading->end()) return ZO_INVALID_FILE_INDEX;
  record = *place;
  return SUCCESS;
}

}  // namespace dravex
