// A connect manager turns the sources of a task into pipes: it keeps them in lists by state, opens pipes
// within its limits, retries what failed and discards what is hopeless. It owns its resources and pipes.
// Sources come in through admission.h. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/pipe_interface.h"
#include "core/connect_manager/resource.h"
#include "core/connect_manager/settings.h"

namespace dravex {

using resource_list = std::list<resource_ptr>;
using pipe_list = std::list<pipe_ptr>;

// The servers, or the peers, of one connect manager.
struct source_family {
  resource_list idle;       // never had a pipe
  resource_list in_use;     // has pipes
  resource_list candidate;  // lost its pipes for being slow
  resource_list retry;      // by ascending retry score
  resource_list discard;    // destroyed at the next pass
  pipe_list connecting;
  pipe_list working;  // by descending score

  std::set<std::string> known;      // the identities of live resources
  std::set<std::string> destroyed;  // may not come back

  uint32_t speed = 0;
  uint32_t best_speed = 0;
  uint32_t slow_passes = 0;
  bool needs_more = true;
};

// CDN, offline-download and high-speed-channel sources. Each has one pipe, outside all limits and counts.
struct cdn_list {
  resource_list resources;
  pipe_list pipes;
  uint32_t best_speed = 0;
  bool mode = false;  // lets the CDN manager's peers have pipes
  bool high_speed_channel = false;
};

enum class global_level { own_passes, taken_over, slow, normal, fast };

// Lets the data manager forget a resource that is about to be destroyed.
using abandon_callback = std::function<void(resource& source)>;

// Stays where it is, because its pipes point to it. Destroying it tears it down, without abandon callbacks.
struct connect_manager {
  connect_manager() = default;
  connect_manager(const connect_manager&) = delete;
  connect_manager& operator=(const connect_manager&) = delete;
  ~connect_manager();

  download_task* owner = nullptr;
  pipe_interface interface;
  abandon_callback abandon;
  std::map<uint32_t, std::unique_ptr<connect_manager>> subs;  // by file index

  source_family servers;
  source_family peers;
  cdn_list cdn;
  resource* origin = nullptr;
  pipe_list detached;  // dropped from inside their own calls, and closed at the next pass

  bool origin_only = false;
  bool paused = false;
  bool fast = false;         // needs no more resources
  bool buffer_wait = false;  // every working pipe waits for a buffer
  bool idle = false;         // has had nothing to download from for too long
  uint32_t idle_passes = 0;
  uint32_t alternation = 0;  // peers are served first when it is odd

  uint32_t start_time = 0;
  global_level level = global_level::own_passes;
};

result init_connect_manager_module();
void uninit_connect_manager_module();

struct connect_manager_options {
  download_task* owner = nullptr;
  pipe_interface_type type = pipe_interface_type::common;
  pipe_function_table functions;
  abandon_callback abandon;
};

// An eMule connect manager also gets its sub connect manager for file 0.
void cm_init_connect_manager(connect_manager& cm, connect_manager_options options);

// Closes every pipe, and abandons and destroys every resource. Harmless when repeated.
void cm_uninit_connect_manager(connect_manager& cm);

// For one file of a torrent. MAP_DUPLICATE_KEY when the file has one already.
result cm_create_sub_connect_manager(connect_manager& cm, uint32_t file_index, pipe_function_table functions);
result cm_delete_sub_connect_manager(connect_manager& cm, uint32_t file_index);

// The connect manager itself for NO_FILE_INDEX; null for a file that has none.
[[nodiscard]] connect_manager* cm_get_sub_connect_manager(connect_manager& cm, uint32_t file_index);

// The connect manager and then its sub connect managers, which have none of their own.
[[nodiscard]] std::vector<connect_manager*> cm_get_connect_manager_list(connect_manager& cm);
[[nodiscard]] std::vector<uint32_t> cm_get_bt_acc_file_idx_list(const connect_manager& cm);

// One connect pass, here and in the sub connect managers. What fails is tried again by the next.
void cm_create_pipes(connect_manager& cm);
void cm_create_sub_manager_pipes(connect_manager& cm, uint32_t file_index);

// Closes all pipes, also those of the sub connect managers, and opens none while paused.
void cm_pause_pipes(connect_manager& cm);

// The sub connect managers stay paused.
void cm_resume_pipes(connect_manager& cm);

void cm_notify_have_piece(connect_manager& cm, uint32_t piece);
void cm_update_pipe_can_download_range(connect_manager& cm);

[[nodiscard]] bool cm_is_need_more_server_res(connect_manager& cm, uint32_t file_index);
[[nodiscard]] bool cm_is_need_more_peer_res(connect_manager& cm, uint32_t file_index);

// A file without a connect manager is idle.
[[nodiscard]] bool cm_is_idle_status(connect_manager& cm, uint32_t file_index);
void cm_set_not_idle_status(connect_manager& cm, uint32_t file_index);

// The first name that a server in use gives, or else the origin's.
[[nodiscard]] std::optional<std::string> cm_get_excellent_filename(connect_manager& cm);
[[nodiscard]] bool cm_get_http_gzip_for_file(const connect_manager& cm);

// Everything below includes the sub connect managers.

struct pipe_counts {
  uint32_t connecting_server = 0;
  uint32_t working_server = 0;
  uint32_t connecting_peer = 0;
  uint32_t working_peer = 0;
  uint32_t cdn = 0;
};
[[nodiscard]] pipe_counts cm_get_pipe_counts(connect_manager& cm);

// Bytes per second.
struct task_speeds {
  uint32_t total = 0;  // servers, peers and the CDN list
  uint32_t server = 0;
  uint32_t peer = 0;
  uint32_t cdn = 0;
  uint32_t vip_cdn = 0;  // the high-speed channel's share of the CDN list
  uint32_t quenzo = 0;   // the offline-download service's share
};

// Measures every pipe anew.
task_speeds cm_get_current_task_speed(connect_manager& cm);

}  // namespace dravex
