// The three tables that the core publishes for other threads, which read them without posting: the progress
// of each task, its high-speed channel, and the files of each torrent. The core thread writes them; a
// writer that meets a reader skips its refresh, but a row's removal waits, so that no reader ever sees the
// row of a task that is gone. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>

#include <dravex/engine.h>

#include "core/download_task/download_task.h"
#include "platform/os/share_board.h"

namespace dravex {

static_assert(sizeof(og_task_info) == 84 && offsetof(og_task_info, file_size) == 40 &&
              offsetof(og_task_info, downloaded_size) == 68 && offsetof(og_task_info, written_size) == 76);
static_assert(sizeof(task_hsc_info) == 68 && offsetof(task_hsc_info, sub_id) == 8 &&
              offsetof(task_hsc_info, received_bytes) == 28 && offsetof(task_hsc_info, needed_size) == 48 &&
              offsetof(task_hsc_info, remaining_flow) == 56);

// A free row is all zero.
using task_rows = std::array<og_task_info, OG_MAX_TASKS>;

struct hsc_row {
  uint32_t task_id = 0;
  hsc_info hsc;
};
using hsc_rows = std::array<hsc_row, OG_MAX_TASKS>;

// A torrent task's files, read on other threads through its kind's read_file_info.
struct bt_pool_row {
  uint32_t task_id = 0;
  const download_task* task = nullptr;
};
using bt_pool_rows = std::array<bt_pool_row, OG_MAX_TASKS>;

// Core thread. Opened by the task manager's start and closed by its stop, which empties them.
void open_task_tables();
void close_task_tables();

// What a refresh of the progress rows did: skipped while a reader held the table, or written, and then
// whether a task's state, or whether its file exists, differs from its row before (a new row counts as a
// change).
struct row_refresh {
  bool written = false;
  bool state_changed = false;
};

// Core thread. Each row follows the task's place in the list.
row_refresh tm_update_task_info(const std::list<task_ptr>& tasks, void (*update_head)(download_task&));
void tm_update_task_hsc_info(const std::list<task_ptr>& tasks);

// Core thread. These wait for the table.
void tm_delete_task_info(uint32_t task_id);
void tm_delete_task_hsc_info(uint32_t task_id);
result tm_add_bt_file_info_to_pool(const download_task& task);
void tm_delete_bt_file_info_to_pool(uint32_t task_id);

// The manager's hook, which it fills at its start and empties at its end: a row has changed state. It is
// called on the core thread, and must never wait for the manager, which may be waiting for the core.
// Filled by: manager/row_changes.cpp.
struct task_row_hooks {
  std::function<void()> state_changed;
};
void tm_set_row_hooks(task_row_hooks hooks);

// Core thread: calls the manager's hook, if there is one.
void tm_notify_row_state_changed();

// Any thread. FAILURE while the tables are closed, TM_ERR_INVALID_TASK_ID without a row.
result tm_get_task_info(uint32_t task_id, og_task_info& info);
result tm_get_task_hsc_info(uint32_t task_id, task_hsc_info& info);
result tm_get_bt_file_info(uint32_t task_id, uint32_t file_index, bt_file_info_for_user& info);

}  // namespace dravex
