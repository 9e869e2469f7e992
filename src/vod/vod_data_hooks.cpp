// What playback hears from outside its reads: the P2SP data manager's pieces and failed checks, the
// player's own events, and the download position that a player follows.
#include <algorithm>
#include <array>

#include "p2sp/p2sp_playback.h"
#include "platform/os/clock.h"
#include "vod/vod_buffer_pool.h"
#include "vod/vod_record.h"

namespace dravex {
namespace {

// Where a player of a P2SP task last read, from which its download position is counted.
struct download_position {
  uint32_t task_id = 0;  // 0: free
  uint64_t position = 0;
};

// Players of this many tasks at most follow a download position at once.
constexpr size_t DOWNLOAD_POSITIONS = 2;
std::array<download_position, DOWNLOAD_POSITIONS> g_vod_dl_pos;  // core thread only

download_position* position_entry(uint32_t task_id) {
  const auto found = std::ranges::find(g_vod_dl_pos, task_id, &download_position::task_id);
  return found == g_vod_dl_pos.end() ? nullptr : &*found;
}

result with_record(uint32_t task_id, void (*change)(vdm_info& record)) {
  vdm_info* record = vdm_record_of(task_id);
  if (record == nullptr) return VOD_NO_RECORD;
  change(*record);
  return SUCCESS;
}

void start_buffering(vdm_info& record) {
  record.buffering = true;
}

// A node that holds any unit of the range goes, so that no bad byte can be copied to a player.
void drop_nodes_touching(vdm_info& record, range units) {
  std::erase_if(record.nodes, [&](vod_node& node) {
    if (!node.filled || relevant_range(node.units, units).empty()) return false;
    record.buffered.remove(node.units);
    vdm_release_node(node);
    return true;
  });
  record.buffered.remove(units);
}

}  // namespace

void vdm_move_download_position(uint32_t task_id, uint64_t position) {
  if (download_position* entry = position_entry(task_id)) entry->position = position;
}

void vdm_forget_download_position(uint32_t task_id) {
  if (download_position* entry = position_entry(task_id)) *entry = {};
}

result vdm_vod_get_download_position(uint32_t task_id, uint64_t& position) {
  vdm_info* record = nullptr;
  DRAVEX_TRY(vdm_p2sp_record_of(task_id, record));
  vod_source source;
  DRAVEX_TRY(vdm_source_of(*vdm_task_of(*record), record->file_index, source));
  download_position* entry = position_entry(task_id);
  if (entry == nullptr) {
    entry = position_entry(0);
    if (entry == nullptr) return FAILURE;
    *entry = {.task_id = task_id, .position = record->play_position};
  }
  position = vdm_get_continuing_end_pos(source.received, entry->position, source.size);
  return SUCCESS;
}

result vdm_vod_report(uint32_t task_id) {
  vdm_info* record = vdm_record_of(task_id);
  download_task* task = record == nullptr ? nullptr : vdm_task_of(*record);
  if (task != nullptr && task->kind() == task_kind::BITTORRENT) return FAILURE;
  return record == nullptr ? VOD_NO_RECORD : SUCCESS;
}

result vdm_on_first_buffering(uint32_t task_id) {
  return with_record(task_id, start_buffering);
}

result vdm_on_play_interrupt(uint32_t task_id) {
  return with_record(task_id, start_buffering);
}

result vdm_on_play_drag(uint32_t task_id) {
  return with_record(task_id, start_buffering);
}

result vdm_on_play_resume(uint32_t task_id) {
  return with_record(task_id, [](vdm_info& record) { vdm_resume(record); });
}

void vdm_resume(vdm_info& record) {
  record.buffering = false;
  record.resume_time = ka_monotonic_ms();
  record.play_position_at_resume = record.play_position;
}

result vdm_dm_notify_buffer_recved(download_task& task, const range_data_buffer& piece) {
  vdm_info* record = vdm_record_of(task.id);
  if (record == nullptr) return VOD_NO_RECORD;
  if (range_list_is_include(record->buffered, piece.units)) return SUCCESS;
  uint32_t length = piece.data_length;
  std::span<uint8_t> buffer;
  DRAVEX_TRY(vdm_get_buffer_from_data_buffer(length, buffer));
  std::ranges::copy(piece.data(), buffer.begin());
  const auto at = std::ranges::upper_bound(record->nodes, piece.units.index, {},
                                           [](const vod_node& node) { return node.units.index; });
  record->nodes.insert(
      at, {.units = piece.units, .data_length = piece.data_length, .buffer = buffer, .filled = true});
  record->buffered.add(piece.units);
  return SUCCESS;
}

result vdm_dm_get_data_buffer_by_range(download_task& task, range units, buffer_list& pieces) {
  const vdm_info* record = vdm_record_of(task.id);
  if (record == nullptr) return VOD_NO_RECORD;
  if (units.empty() || !range_list_is_relevant(record->buffered, units)) return VOD_RANGE_NOT_BUFFERED;
  bool last_found = false;
  for (const vod_node& node : record->nodes) {
    if (!node.filled || relevant_range(node.units, units).empty() ||
        !range_list_is_include(record->buffered, node.units))
      continue;
    buffer_list_add(
        pieces,
        {.units = node.units, .data_length = node.data_length, .buffer = data_buffer::borrowed(node.buffer)});
    last_found = last_found || node.units.contains({units.end() - 1, 1});
  }
  return last_found ? SUCCESS : VOD_RANGE_NOT_BUFFERED;
}

result vdm_dm_notify_check_error_by_range(download_task& task, range units) {
  vdm_info* record = vdm_record_of(task.id);
  if (record == nullptr) return VOD_NO_RECORD;
  drop_nodes_touching(*record, units);
  return vdm_period_dispatch(*record, true);
}

void vdm_start_data_hooks() {
  pt_set_playback_hooks({
      .buffer_received = vdm_dm_notify_buffer_recved,
      .get_data_buffer_by_range = vdm_dm_get_data_buffer_by_range,
      .check_error_by_range = vdm_dm_notify_check_error_by_range,
  });
}

void vdm_stop_data_hooks() {
  pt_set_playback_hooks({});
  g_vod_dl_pos = {};
}

}  // namespace dravex
