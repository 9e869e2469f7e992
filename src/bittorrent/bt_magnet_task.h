// The fetching of a magnet link's torrent, while its BitTorrent task waits. Two roads at once: the torrent
// cache's "<HASH>.torrent" over HTTP, as an internal download of the core that no host sees, and the
// torrent's metadata from peers over pipes in metadata mode, checked whole against the info hash before it
// becomes a torrent file. Either ends as "<HASH>.torrent" in the task's directory; the BitTorrent task polls
// the status every second and then builds itself over that file. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bittorrent/bt_magnet_link.h"
#include "bittorrent/bt_metadata.h"
#include "core/connect_manager/connect_manager.h"
#include "core/download_task/download_task.h"
#include "p2sp/p2sp_query.h"
#include "platform/asyn_frame/scoped_timer.h"

namespace dravex {

// The host of the torrent cache, a value of the deployment: a blank one, as shipped, fails every cache
// download at name resolution. It may carry a port ("host:port").
struct bt_magnet_setting {
  std::string torrent_cache_host = " ";
};
[[nodiscard]] bt_magnet_setting& bt_magnet_settings();

enum class magnet_status : uint32_t { fetching = 0, ready = 1, failed = 2 };

// What res_query_cancel takes to end each kind of a task's queries.
enum class bt_query_kind : uint32_t { hub = 4, tracker = 6, dht = 7 };

inline constexpr std::chrono::seconds MAGNET_UPDATE{4};
inline constexpr std::chrono::minutes MAGNET_TRACKER_RETRY{2};
// A cache download whose connect manager has counted this many idle passes is given up.
inline constexpr uint32_t CACHE_DOWNLOAD_IDLE_LIMIT = 301;

struct bt_magnet_task {
  bt_magnet_task() = default;
  bt_magnet_task(const bt_magnet_task&) = delete;
  bt_magnet_task& operator=(const bt_magnet_task&) = delete;
  ~bt_magnet_task();

  download_task* owner = nullptr;  // the BitTorrent task, which the queries and the pipes name
  magnet_link link;
  std::string directory;  // ends with '/'
  std::string torrent_name;
  magnet_status status = magnet_status::fetching;
  query_state tracker_state = query_state::none;
  query_state dht_state = query_state::none;
  scoped_timer tracker_retry;
  scoped_timer update_timer;
  task_ptr cache_download;
  std::unique_ptr<connect_manager> connections;  // of the metadata pipes
  bt_magnet_data_manager metadata;
};

// Starts at once: a valid torrent in the directory makes the status ready before this returns. A failure
// leaves nothing behind but a cache download that is closing.
result bm_create_task(download_task& owner, std::string_view link, std::string_view directory,
                      std::unique_ptr<bt_magnet_task>& created);

// Stops everything. The cache download closes in the background and takes its unfinished files with it.
void bm_destroy_task(std::unique_ptr<bt_magnet_task> task);

[[nodiscard]] std::string bm_get_seed_full_path(const bt_magnet_task& task);

// "http://<host>/<first byte>/<last byte>/<HASH>.torrent", in uppercase hexadecimal.
[[nodiscard]] std::string bm_cache_url(std::string_view host, const sha1_digest& info_hash);

// A peer from a tracker or the node network; the connect manager drops one that it knows.
result bmt_add_bt_resource(bt_magnet_task& task, uint32_t address, uint16_t port);

// One firing of the update tick; the timer calls it every 4000 ms.
void bmt_update(bt_magnet_task& task);

// An answer of one of the link's trackers.
void bmt_bt_tracker_callback(bt_magnet_task& task, result outcome);

// For the peer pipes in metadata mode, which reach their magnet task through their connect manager's owner.

[[nodiscard]] bt_magnet_task* bt_magnet_task_of(const data_pipe& pipe);

// These fail the pipe with their error: a size beyond reason, a piece that its size does not allow, a copy
// that is not the torrent's.
result bt_magnet_data_manager_set_metadata_size(bt_magnet_task& task, const data_pipe& pipe,
                                                uint32_t metadata_size);
void bt_magnet_logic_set_metadata_type(bt_magnet_task& task, const data_pipe& pipe, uint8_t metadata_id);
[[nodiscard]] std::optional<uint8_t> bt_magnet_logic_get_metadata_type(const bt_magnet_task& task,
                                                                       const data_pipe& pipe);
// A verified copy becomes the torrent file, and the status ready.
result bt_magnet_data_manager_write_data(bt_magnet_task& task, const data_pipe& pipe, uint32_t piece,
                                         std::span<const uint8_t> data);

// The pipe is closing: its copy goes, scratch file and all.
void bt_magnet_data_manager_remove_pipe(bt_magnet_task& task, const data_pipe& pipe);

// The same, for a pipe that has lost the way to its task.
void bt_magnet_pipe_closed(const data_pipe& pipe);

// At the module's end: cache downloads that are still closing are let go.
void bm_release_closing_downloads();

}  // namespace dravex
