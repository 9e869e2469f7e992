// The tables that the core publishes for other threads: progress, rows and their changes.
#include "engine/task_tables.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/os/clock.h"
#include "services/high_speed_channel/hsc.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto WAIT_FOR_READERS = 1ms;

struct task_tables {
  std::atomic<bool> open{false};
  std::mutex hooks_lock;  // the manager fills and empties the hooks on its thread
  task_row_hooks hooks;
  rw_sharebrd<task_rows> progress;
  rw_sharebrd<hsc_rows> channels;
  rw_sharebrd<bt_pool_rows> torrents;
};

// Never destroyed: a host thread may still be reading when the process ends.
task_tables& tables() {
  static task_tables& all = *new task_tables;
  return all;
}

// Readers hold a table only while they copy a row, so the wait is short.
template <typename Data>
typename rw_sharebrd<Data>::write_claim wait_for_writing(rw_sharebrd<Data>& board) {
  for (;; ka_sleep(WAIT_FOR_READERS)) {
    if (auto writing = board.begin_write_data()) return writing;
  }
}

template <typename Rows>
auto find_row(Rows& rows, uint32_t task_id) {
  return std::ranges::find_if(rows, [&](const auto& row) { return row.task_id == task_id; });
}

og_task_info row_of(const download_task& task) {
  return {.task_id = task.id,
          .speed = task.speed,
          .server_speed = task.server_speed,
          .peer_speed = task.peer_speed,
          .upload_speed = task.upload_speed,
          .percent = task.percent,
          .working_server_pipes = task.working_server_pipes,
          .connecting_server_pipes = task.connecting_server_pipes,
          .working_peer_pipes = task.working_peer_pipes,
          .connecting_peer_pipes = task.connecting_peer_pipes,
          .file_size = task.file_size,
          .state = static_cast<uint32_t>(task.state),
          .error_code = task.error_code,
          .start_time = task.start_time,
          .last_run_time = task.last_run_time,
          .file_state = static_cast<uint32_t>(task.file_state),
          .downloaded_size = task.downloaded_size,
          .written_size = task.written_size};
}

task_hsc_info hsc_info_of(const hsc_info& hsc) {
  return {.product_id = hsc.product_id,
          .sub_id = hsc.sub_id,
          .channel_type = hsc.channel_type,
          .state = static_cast<uint32_t>(hsc.state),
          .vip_peer_count = hsc.vip_peer_count,
          .received_bytes = hsc.received_bytes,
          .speed = hsc.speed,
          .error_code = hsc.error_code,
          .permitted = hsc.permitted ? 1U : 0U,
          .needed_size = hsc.needed_size,
          .remaining_flow = hsc_get_g_remainning_flow(),
          .used_before = hsc.used_before ? 1U : 0U};
}

template <typename Rows>
void clear_rows(rw_sharebrd<Rows>& board) {
  *wait_for_writing(board) = {};
}

}  // namespace

void open_task_tables() {
  task_tables& all = tables();
  clear_rows(all.progress);
  clear_rows(all.channels);
  clear_rows(all.torrents);
  all.open = true;
}

void close_task_tables() {
  task_tables& all = tables();
  all.open = false;
  clear_rows(all.progress);
  clear_rows(all.channels);
  clear_rows(all.torrents);
}

row_refresh tm_update_task_info(const std::list<task_ptr>& tasks, void (*update_head)(download_task&)) {
  if (tasks.empty()) return {.written = true};
  const auto writing = tables().progress.begin_write_data();
  if (!writing) return {};
  task_rows& rows = *writing;
  const task_rows before = rows;
  rows = {};
  row_refresh done{.written = true};
  size_t place = 0;
  for (const task_ptr& task : tasks) {
    if (task->is_active()) update_head(*task);
    if (place == rows.size()) continue;
    const og_task_info& row = rows[place++] = row_of(*task);
    const auto old = find_row(before, row.task_id);
    done.state_changed |= old == before.end() || old->state != row.state || old->file_state != row.file_state;
  }
  return done;
}

void tm_update_task_hsc_info(const std::list<task_ptr>& tasks) {
  if (tasks.empty()) return;
  const auto writing = tables().channels.begin_write_data();
  if (!writing) return;
  hsc_rows& rows = *writing;
  rows = {};
  size_t place = 0;
  for (const task_ptr& task : tasks) {
    if (place < rows.size()) rows[place++] = {.task_id = task->id, .hsc = task->hsc};
  }
}

void tm_set_row_hooks(task_row_hooks hooks) {
  task_tables& all = tables();
  const std::scoped_lock held{all.hooks_lock};
  all.hooks = std::move(hooks);
}

void tm_notify_row_state_changed() {
  task_tables& all = tables();
  const std::scoped_lock held{all.hooks_lock};
  if (all.hooks.state_changed) all.hooks.state_changed();
}

void tm_delete_task_info(uint32_t task_id) {
  const auto writing = wait_for_writing(tables().progress);
  if (const auto row = find_row(*writing, task_id); row != writing->end()) *row = {};
}

void tm_delete_task_hsc_info(uint32_t task_id) {
  const auto writing = wait_for_writing(tables().channels);
  if (const auto row = find_row(*writing, task_id); row != writing->end()) *row = {};
}

result tm_add_bt_file_info_to_pool(const download_task& task) {
  const auto writing = wait_for_writing(tables().torrents);
  if (const auto row = find_row(*writing, 0); row != writing->end())
    *row = {.task_id = task.id, .task = &task};
  return SUCCESS;
}

void tm_delete_bt_file_info_to_pool(uint32_t task_id) {
  const auto writing = wait_for_writing(tables().torrents);
  if (const auto row = find_row(*writing, task_id); row != writing->end()) *row = {};
}

result tm_get_task_info(uint32_t task_id, og_task_info& info) {
  if (!tables().open) return FAILURE;
  const auto reading = tables().progress.begin_read_data_block();
  const auto row = find_row(*reading, task_id);
  if (row == reading->end()) return TM_ERR_INVALID_TASK_ID;
  info = *row;
  return SUCCESS;
}

result tm_get_task_hsc_info(uint32_t task_id, task_hsc_info& info) {
  if (!tables().open) return FAILURE;
  const auto reading = tables().channels.begin_read_data_block();
  const auto row = find_row(*reading, task_id);
  if (row == reading->end()) return TM_ERR_INVALID_TASK_ID;
  info = hsc_info_of(row->hsc);
  return SUCCESS;
}

result tm_get_bt_file_info(uint32_t task_id, uint32_t file_index, bt_file_info_for_user& info) {
  if (!tables().open) return FAILURE;
  const auto reading = tables().torrents.begin_read_data();
  if (!reading) return LOCK_SHAREBRD_FAILED;
  const auto row = find_row(*reading, task_id);
  if (row == reading->end() || row->task->functions->read_file_info == nullptr) return TM_ERR_INVALID_TASK_ID;
  return row->task->functions->read_file_info(*row->task, file_index, info);
}

}  // namespace dravex
