// The played tasks' records, the player's reads, and the buffers that hold the data around their positions.
#include "vod/vod_data_manager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/os/clock.h"
#include "vod/vod_buffer_pool.h"
#include "vod/vod_record.h"

namespace dravex {
namespace {

constexpr uint32_t DEFAULT_BUFFER_TIME = 10;
constexpr uint32_t MAX_BUFFER_TIME = 60;
constexpr uint32_t MAX_WAITING_UNITS = 10;
constexpr uint64_t LARGE_FILE = 200ULL << 20;
constexpr uint64_t LARGE_FILE_RATE = 131072;
constexpr uint32_t PERCENT = 100;

struct vod_module {
  vod_task_finder find_task;
  std::vector<std::unique_ptr<vdm_info>> records;
  uint32_t buffer_time = DEFAULT_BUFFER_TIME;
  uint64_t next_generation = 1;
  uint32_t reads_in_flight = 0;  // disk reads that write into the playback block
};

vod_module& module() {
  static vod_module state;
  return state;
}

download_task* task_of(uint32_t task_id) {
  return module().find_task ? module().find_task(task_id) : nullptr;
}

// The record is freed; its pending read answers the code.
void tear_down(uint32_t task_id, result code) {
  auto& records = module().records;
  const auto found =
      std::ranges::find_if(records, [&](const auto& record) { return record->task_id == task_id; });
  if (found == records.end()) return;
  std::unique_ptr<vdm_info> record = std::move(*found);
  records.erase(found);
  record->timer.cancel();
  if (download_task* task = task_of(task_id)) vdm_set_playing(*task, false);
  // A node that a disk read is filling keeps its buffer: the read still writes into it.
  for (vod_node& node : record->nodes)
    if (node.filled) vdm_release_node(node);
  vdm_forget_download_position(task_id);
  vdm_fail_read(*record, code);
}

void on_timer(uint32_t task_id) {
  vdm_info* record = vdm_record_of(task_id);
  if (record == nullptr) return;
  const result code = vdm_period_dispatch(*record, false);
  if (code == VOD_TASK_UNUSABLE && task_of(task_id) == nullptr) return tear_down(task_id, code);
  if (code != SUCCESS) vdm_fail_read(*record, code);
}

result new_record(uint32_t task_id, uint32_t file_index, vdm_info*& created) {
  vod_module& m = module();
  if (!vdm_is_buffer_alloced()) {
    vdm_reset_data_buffer_pool();
    DRAVEX_TRY(vdm_get_buffer_from_os());
  }
  auto record = std::make_unique<vdm_info>();
  record->task_id = task_id;
  record->file_index = file_index;
  record->generation = m.next_generation++;
  record->resume_time = ka_monotonic_ms();
  record->timer.start_repeating(VOD_DISPATCH_INTERVAL, [task_id] { on_timer(task_id); });
  created = record.get();
  m.records.push_back(std::move(record));
  return SUCCESS;
}

result source_of(const vdm_info& record, vod_source& source) {
  download_task* task = task_of(record.task_id);
  return task == nullptr ? VOD_TASK_UNUSABLE : vdm_source_of(*task, record.file_index, source);
}

// The read starts a new play position, unless the player is reading the file's index.
void move_play_position(vdm_info& record, uint64_t position, uint64_t length, uint64_t file_size) {
  const range units = pos_length_to_range(position, length, file_size);
  if (position == record.previous_read_end || !range_list_is_relevant(record.index, units))
    record.play_position = position;
  record.previous_read_end = position + length;
}

}  // namespace

uint32_t vdm_buffer_time() {
  return module().buffer_time;
}

download_task* vdm_task_of(const vdm_info& record) {
  return task_of(record.task_id);
}

vdm_info* vdm_record_of(uint32_t task_id) {
  for (const auto& record : module().records)
    if (record->task_id == task_id) return record.get();
  return nullptr;
}

result vdm_p2sp_record_of(uint32_t task_id, vdm_info*& record) {
  const download_task* task = task_of(task_id);
  if (task == nullptr || task->state == download_task_state::FAILED) return VOD_TASK_UNUSABLE;
  if (task->kind() != task_kind::P2SP) return VOD_KIND_NOT_SERVED;
  record = vdm_record_of(task_id);
  return record == nullptr ? VOD_NO_RECORD : SUCCESS;
}

void vdm_release_node(vod_node& node) {
  if (!node.buffer.empty()) {
    ignore_result(vdm_free_buffer_to_data_buffer(static_cast<uint32_t>(node.buffer.size()), node.buffer));
  }
}

uint64_t vdm_file_rate(const vdm_info& record, uint64_t file_size) {
  if (record.bitrate != 0) return (uint64_t{record.bitrate} + 7) / 8;
  return file_size > LARGE_FILE ? LARGE_FILE_RATE : VOD_UNKNOWN_RATE;
}

uint64_t vdm_get_continuing_end_pos(const range_list& list, uint64_t position, uint64_t file_size) {
  for (const range run : list) {
    const uint64_t start = get_data_pos_from_index(run.index);
    const uint64_t end = std::min(get_data_pos_from_index(run.end()), file_size);
    if (start <= position && position <= end) return end;
  }
  return position;
}

void vdm_fail_read(vdm_info& record, result code) {
  if (!record.read) return;
  const vod_read_callback callback = std::move(record.read->callback);
  record.read.reset();
  if (callback) callback(code, 0);
}

bool vdm_answer_read(vdm_info& record, uint64_t file_size) {
  if (!record.read || record.buffering) return false;
  vod_read& read = *record.read;
  const uint64_t length = std::min(read.length, file_size - std::min(file_size, read.position));
  if (length == 0) return false;
  const range units = pos_length_to_range(read.position, length, file_size);
  if (!range_list_is_include(record.buffered, units)) return false;
  download_task* task = vdm_task_of(record);
  if (task == nullptr || !vdm_is_range_checked(record, *task, units)) return false;
  for (const vod_node& node : record.nodes) {
    // A node of which some units left the buffered list may hold bytes that proved bad.
    if (!node.filled || !range_list_is_include(record.buffered, node.units)) continue;
    const uint64_t start = get_data_pos_from_index(node.units.index);
    const uint64_t from = std::max(start, read.position);
    const uint64_t to = std::min(start + node.data_length, read.position + length);
    if (from >= to) continue;
    std::memcpy(read.buffer.data() + (from - read.position), node.buffer.data() + (from - start), to - from);
  }
  const vod_read_callback callback = std::move(read.callback);
  record.read.reset();
  callback(SUCCESS, length);
  return true;
}

void vdm_drop_outside(vdm_info& record, const range_list& kept) {
  std::erase_if(record.nodes, [&](vod_node& node) {
    if (!node.filled || range_list_is_relevant(kept, node.units)) return false;
    record.buffered.remove(node.units);
    vdm_release_node(node);
    return true;
  });
}

void vdm_fill(vdm_info& record, download_task& task, const range_list& wanted) {
  vod_module& m = module();
  const uint64_t file_size = record.file_size;
  const range_list missing = range_list_without(range_list_without(wanted, record.buffered), record.waiting);
  for (const range run : missing) {
    for (uint32_t unit = run.index; unit < run.end(); ++unit) {
      if (range_list_get_total_num(record.waiting) > MAX_WAITING_UNITS) return;
      if (!vdm_may_play(record, task, unit)) continue;
      uint32_t length = static_cast<uint32_t>(range_to_length({unit, 1}, file_size));
      std::span<uint8_t> buffer;
      if (vdm_get_buffer_from_data_buffer(length, buffer) != SUCCESS) return;
      const auto data_length = static_cast<uint32_t>(range_to_length({unit, 1}, file_size));
      const uint32_t task_id = record.task_id;
      const uint64_t generation = record.generation;
      ++m.reads_in_flight;
      const result code =
          vdm_read_unit(record, task, unit, buffer.first(data_length), [=](result done) mutable {
            --module().reads_in_flight;
            vdm_info* owner = vdm_record_of(task_id);
            if (owner == nullptr || owner->generation != generation) {
              ignore_result(vdm_free_buffer_to_data_buffer(length, buffer));
              return;
            }
            owner->waiting.remove({unit, 1});
            const auto node =
                std::ranges::find_if(owner->nodes, [&](const vod_node& n) { return n.units.index == unit; });
            if (node == owner->nodes.end()) return;
            if (done != SUCCESS) {
              vdm_release_node(*node);
              owner->nodes.erase(node);
              return;
            }
            node->filled = true;
            owner->buffered.add({unit, 1});
            vdm_answer_read(*owner, owner->file_size);
          });
      if (code == READ_PENDING) {
        record.waiting.add({unit, 1});
        const auto at =
            std::ranges::upper_bound(record.nodes, unit, {}, [](const vod_node& n) { return n.units.index; });
        record.nodes.insert(at, {.units = {unit, 1}, .data_length = data_length, .buffer = buffer});
        continue;
      }
      --m.reads_in_flight;
      if (code != SUCCESS) {
        ignore_result(vdm_free_buffer_to_data_buffer(length, buffer));
        continue;
      }
      const auto at =
          std::ranges::upper_bound(record.nodes, unit, {}, [](const vod_node& n) { return n.units.index; });
      record.nodes.insert(at,
                          {.units = {unit, 1}, .data_length = data_length, .buffer = buffer, .filled = true});
      record.buffered.add({unit, 1});
    }
  }
}

result init_vod_data_manager_module(vod_task_finder finder) {
  vod_module& m = module();
  m.find_task = std::move(finder);
  m.buffer_time = DEFAULT_BUFFER_TIME;
  vdm_data_buffer_init();
  vdm_start_data_hooks();
  return SUCCESS;
}

void uninit_vod_data_manager_module() {
  vod_module& m = module();
  vdm_stop_data_hooks();
  while (!m.records.empty()) tear_down(m.records.front()->task_id, VOD_READ_REPLACED);
  m.find_task = nullptr;
  if (m.reads_in_flight == 0) vdm_data_buffer_uninit();
}

result vdm_vod_async_read_file(uint32_t task_id, uint32_t file_index, uint64_t position, uint64_t length,
                               std::span<uint8_t> buffer, uint32_t timeout_ms, vod_read_callback callback,
                               uint64_t player) {
  download_task* task = task_of(task_id);
  if (task == nullptr) return VOD_TASK_UNUSABLE;
  // Checked before a waiting read is replaced, so that a bad read changes nothing.
  if (length > VOD_MAX_READ) return VOD_READ_TOO_LONG;
  if (length == 0) return VOD_READ_LENGTH_ZERO;
  if (buffer.size() < length) return INVALID_ARGUMENT;
  file_index = vdm_played_file_index(*task, file_index);
  vod_source source;
  DRAVEX_TRY(vdm_source_of(*task, file_index, source));
  const uint64_t file_size = source.size;

  vdm_info* record = vdm_record_of(task_id);
  // Another sub-file of the torrent: playback starts over there.
  if (record != nullptr && record->file_index != file_index) {
    tear_down(task_id, VOD_READ_REPLACED);
    record = nullptr;
  }
  if (record == nullptr) {
    DRAVEX_TRY(new_record(task_id, file_index, record));
    vdm_set_playing(*task, true);
  }
  record->file_size = file_size;
  vdm_move_download_position(task_id, position);
  if (record->read) {
    if (record->read->player == player) return VOD_READ_ALREADY_WAITING;
    vdm_fail_read(*record, VOD_READ_REPLACED);
  }
  move_play_position(*record, position, length, file_size);

  const uint32_t now = ka_monotonic_ms();
  record->read = vod_read{.position = position,
                          .length = length,
                          .buffer = buffer,
                          .timeout_ms = timeout_ms,
                          .callback = std::move(callback),
                          .player = player,
                          .request_time = now};
  if (vdm_answer_read(*record, file_size)) return SUCCESS;
  const result code = vdm_period_dispatch(*record, false);
  if (code != SUCCESS) record->read.reset();
  return code;
}

// Only a P2SP task must have been playing; a torrent's records are torn down as there are any.
result vdm_vod_stop_task(uint32_t task_id) {
  if (vdm_record_of(task_id) == nullptr) {
    const download_task* task = task_of(task_id);
    return task == nullptr || task->kind() == task_kind::P2SP ? VOD_NO_RECORD : SUCCESS;
  }
  tear_down(task_id, VOD_READ_REPLACED);
  return SUCCESS;
}

void vdm_vod_set_buffer_time(uint32_t seconds) {
  if (seconds >= DEFAULT_BUFFER_TIME && seconds <= MAX_BUFFER_TIME) module().buffer_time = seconds;
}

result vdm_vod_get_buffer_percent(uint32_t task_id, uint32_t& percent) {
  vdm_info* record = nullptr;
  DRAVEX_TRY(vdm_p2sp_record_of(task_id, record));
  vod_source source;
  DRAVEX_TRY(source_of(*record, source));
  const uint64_t file_size = source.size;
  const uint64_t ahead = uint64_t{vdm_buffer_time()} * vdm_file_rate(*record, file_size);
  const uint64_t end = vdm_get_continuing_end_pos(record->buffered, record->play_position, file_size);
  uint64_t value = (end - record->play_position) * PERCENT / ahead;
  if (end == file_size && value < PERCENT) value = PERCENT;
  if (value > PERCENT) {
    const uint64_t downloaded = vdm_get_continuing_end_pos(source.received, record->play_position, file_size);
    if (downloaded > end) value = (downloaded - record->play_position) * PERCENT / ahead;
  }
  percent = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
  return SUCCESS;
}

result vdm_vod_free_vod_buffer() {
  if (vdm_is_vod_manager_exist() || module().reads_in_flight != 0) return VOD_TASK_PLAYING;
  vdm_reset_data_buffer_pool();
  vdm_free_buffer_to_os();
  return SUCCESS;
}

result vdm_vod_get_bitrate(uint32_t task_id, uint32_t& bitrate) {
  vdm_info* record = nullptr;
  DRAVEX_TRY(vdm_p2sp_record_of(task_id, record));
  if (record->bitrate == 0) return VOD_BITRATE_UNKNOWN;
  bitrate = record->bitrate;
  return SUCCESS;
}

result vdm_vod_is_download_finished(uint32_t task_id, bool& finished) {
  const vdm_info* record = vdm_record_of(task_id);
  if (record == nullptr) return VOD_NO_RECORD;
  vod_source source;
  DRAVEX_TRY(source_of(*record, source));
  const uint64_t file_size = source.size;
  finished = vdm_get_continuing_end_pos(record->buffered, record->play_position, file_size) == file_size;
  return SUCCESS;
}

std::optional<uint64_t> vdm_served_file_size(uint32_t task_id, uint32_t file_index, bool& known) {
  download_task* task = task_of(task_id);
  known = task != nullptr;
  vod_source source;
  if (task == nullptr || vdm_source_of(*task, vdm_played_file_index(*task, file_index), source) != SUCCESS)
    return std::nullopt;
  return source.size;
}

bool vdm_is_vod_manager_exist() {
  return !module().records.empty();
}

}  // namespace dravex
