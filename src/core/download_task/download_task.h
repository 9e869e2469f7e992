// The head that every task record derives from, and the table through which the core reaches a task's kind
// without knowing it. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <dravex/engine_tasks.h>

#include "core/connect_manager/connect_manager.h"
#include "core/dispatcher/dispatcher.h"
#include "core/download_task/service_records.h"
#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

enum class task_kind : uint32_t { P2SP, BITTORRENT, EMULE };

enum class download_task_state : uint32_t {
  IDLE = OG_TASK_IDLE,
  RUNNING = OG_TASK_RUNNING,
  DONE_WITHOUT_FILE = OG_TASK_DONE_WITHOUT_FILE,
  SUCCEEDED = OG_TASK_SUCCESS,
  FAILED = OG_TASK_FAILED,
  STOPPED = OG_TASK_STOPPED,
};

enum class task_file_state : uint32_t {
  NOT_CREATED = OG_FILE_NOT_CREATED,
  CREATED = OG_FILE_CREATED,
  CREATION_FAILED = OG_FILE_CREATION_FAILED,
};

// How peers know a file.
struct file_identity {
  content_id gcid{};
  uint64_t file_size = 0;
};

struct download_task;
struct server_source;
struct peer_source;

// One for each kind. The first six are required; a kind leaves null what it does not support.
// Filled by: p2sp/p2sp_task.cpp, bittorrent/bt_task.cpp, emule/emule_task.cpp.
struct task_functions {
  task_kind kind;
  result (*start)(download_task&);
  result (*stop)(download_task&);
  // Lets go of pipes and files, and calls dt_notify_file_closed when they are closed: at once or later.
  void (*close)(download_task&);
  // Frees the record. When the engine goes down, the task may be in any state.
  void (*destroy)(download_task&);
  // Brings the head up to date; this is where a running task succeeds or fails.
  void (*update)(download_task&);

  void (*on_second)(download_task&);
  result (*get_file_name)(download_task&, std::string& name);
  result (*add_origin)(download_task&, std::string_view url, std::string_view referrer);
  // Takes a server that the host gives in place of the offline-download service's single CDN pipe.
  result (*add_host_server)(download_task&, const server_source& server);
  void (*set_origin_mode)(download_task&);
  std::optional<file_identity> (*get_identity)(download_task&, uint32_t file_index);
  // The index under which the task fetches the file with that gcid.
  std::optional<uint32_t> (*find_gcid)(download_task&, const content_id& gcid);
  bool (*has_cid)(download_task&, const content_id& cid);
  bool (*has_info_hash)(download_task&, const content_id& info_hash);
  bool (*is_shub_ok)(const download_task&);
  bool (*has_hub_hashes)(const download_task&);
  bool (*is_vod_check_data)(const download_task&);

  // Torrents. read_file_info alone runs on other threads, until the task leaves the pool of task_tables.h.
  result (*read_file_info)(const download_task&, uint32_t file_index, bt_file_info_for_user& info);
  result (*get_file_indexes)(download_task&, uint32_t& count, uint32_t* file_indexes);
  result (*get_file_path_and_name)(download_task&, uint32_t file_index, std::string& path, std::string& name);
};

// Speeds are in bytes per second, times in seconds.
struct download_task {
  const task_functions* functions = nullptr;
  download_task_state state = download_task_state::IDLE;
  task_file_state file_state = task_file_state::NOT_CREATED;
  uint32_t id = 0;  // until the task manager lists the task
  result error_code = SUCCESS;

  connect_manager connections;
  dispatcher dispatch;

  uint32_t start_time = 0;
  uint32_t last_run_time = 0;
  uint32_t speed = 0;
  uint32_t server_speed = 0;
  uint32_t peer_speed = 0;
  uint32_t upload_speed = 0;
  uint32_t percent = 0;
  uint64_t file_size = 0;  // 0 while unknown
  uint64_t downloaded_size = 0;
  uint64_t written_size = 0;
  uint32_t working_server_pipes = 0;  // with those of the CDN list
  uint32_t connecting_server_pipes = 0;
  uint32_t working_peer_pipes = 0;
  uint32_t connecting_peer_pipes = 0;

  bool finished = false;         // it ended in success or failure at an update; the statistics reports tell
  bool remove_files = false;     // when the task is deleted
  bool size_after_data = false;  // a pipe learned the size only at the end of the body
  uint32_t hub_control_value = 0;
  hsc_info hsc;
  quenzo_info quenzo;

  std::function<void()> on_closed;  // set by dt_close_task

  [[nodiscard]] task_kind kind() const { return functions->kind; }

  // Still updated every second.
  [[nodiscard]] bool is_active() const {
    return state == download_task_state::RUNNING || state == download_task_state::DONE_WITHOUT_FILE;
  }
  [[nodiscard]] bool is_at_rest() const {
    return state == download_task_state::IDLE || state == download_task_state::STOPPED;
  }
};

struct task_deleter {
  void operator()(download_task* task) const { task->functions->destroy(*task); }
};
using task_ptr = std::unique_ptr<download_task, task_deleter>;

// What every kind's start and stop have in common.
void start_task(download_task& task);
void stop_task(download_task& task);

// Begins the end of a task at rest. The owner frees it in `on_closed`, which may run before this returns.
void dt_close_task(download_task& task, std::function<void()> on_closed);

// The last thing that a kind does with its task: the record may be gone afterwards.
void dt_notify_file_closed(download_task& task);

void dt_notify_file_created(download_task& task, bool created);
void dt_failure_exit(download_task& task, result code);

// Whoever publishes the tasks' rows hears here, on the core thread, that a task's state may have changed
// between two of its refreshes; the task manager fills it at its start. Empty when nobody listens.
// Filled by: engine/task_manager.cpp.
struct task_state_hooks {
  std::function<void(download_task&)> state_may_change;
};
void dt_set_state_hooks(task_state_hooks hooks);

// For the kinds, whose own parts decide the task's state: the data manager's status, a failure.
void dt_notify_state_may_change(download_task& task);

// Hosts are shown a tenth more than the payload's speed; they have always been.
[[nodiscard]] uint32_t dt_reported_speed(uint32_t measured);

// Refreshes speeds, pipe counts and the run time.
void dt_update_task_info(download_task& task);

void dt_dispatch_at_pipe(download_task& task, data_pipe& pipe);
void dt_start_dispatcher_immediate(download_task& task);

// False while the hub may still tell something about the file. True for the kinds that ask no hub.
[[nodiscard]] bool dt_is_shub_ok(const download_task& task);

// The task holds a valid gcid and valid block hashes.
[[nodiscard]] bool dt_has_hub_hashes(const download_task& task);

[[nodiscard]] bool dt_is_vod_check_data_task(const download_task& task);

// Asks the task to look for sources beyond its origin, if its kind and the settings allow that.
void dt_set_origin_mode(download_task& task);

// A new origin, after a redirect to another scheme. DT_ERR_INVALID_DOWNLOAD_TASK for a kind that has none.
result dt_add_origin_resource(download_task& task, std::string_view url, std::string_view referrer);

// Sources that a resource query or the host names. The file index selects a torrent's file; other kinds
// take NO_FILE_INDEX. A source that the connect manager knows already counts as added.

// Not for the origin, which dt_add_origin_resource takes. The connect manager's answer is not passed on.
result dt_add_server_resource(download_task& task, uint32_t file_index, const server_source& server);

// A peer without a content id is taken to hold the task's own file; FAILURE while that is not known.
// A high-speed-channel peer that the connect manager took is shown to the channel's hook.
result dt_add_peer_resource(download_task& task, uint32_t file_index, peer_source peer);

// The high-speed channel decides here, on the core thread, whether a channel peer lets it switch itself on:
// the peer serves the file of that index under that gcid and size. Filled by the channel's module at its
// start (services/high_speed_channel); empty when nobody listens.
using channel_peer_hook = void (*)(download_task& task, uint32_t file_index, const content_id& gcid,
                                   uint64_t file_size);
void dt_set_channel_peer_hook(channel_peer_hook hook);

// The host's og_add_task_resource. A CDN peer for a task that does not know its gcid is dropped with SUCCESS.
result dt_add_task_res(download_task& task, const task_resource_info& info);

// Makes the deletion of the task remove its files.
void dt_remove_task_tmp_file(download_task& task);

}  // namespace dravex
