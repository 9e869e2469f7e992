// The record of a BitTorrent task and its sub-files, shared by the files of this folder. Core thread only,
// but for the host records, which other threads read under their board.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dravex/engine_tasks.h>

#include "bittorrent/bt_acceleration.h"
#include "bittorrent/bt_boundary_record.h"
#include "bittorrent/bt_layout.h"
#include "bittorrent/bt_magnet_task.h"
#include "bittorrent/bt_resource_queries.h"
#include "bittorrent/bt_verifier.h"
#include "core/data_manager/file_info.h"
#include "core/download_task/download_task.h"
#include "formats/torrent_parser.h"
#include "platform/os/share_board.h"

namespace dravex {

// The host sees these numbers.
enum class sub_file_status : uint32_t { WAITING = 0, DOWNLOADING = 1, SUCCEEDED = 2, FAILED = 3 };

enum class sub_file_phase { closed, opening, open, closing };

struct bt_sub_file {
  uint32_t index = 0;
  uint64_t size = 0;
  sub_file_status status = sub_file_status::WAITING;
  result code = SUCCESS;
  // The most that was ever seen: a piece that fails after all was written does not take bytes back.
  uint64_t downloaded = 0;
  uint64_t written = 0;
  uint64_t downloaded_at_last_tick = 0;
  uint32_t slow_ticks = 0;

  std::unique_ptr<file_info> file;  // only while it is open
  sub_file_phase phase = sub_file_phase::closed;
  bool rename_on_close = false;
  bool verify_again = false;  // a piece could not be read yet
  bool changed = true;        // its host record is to be written
  bt_hub_ids hub;
  acceleration_state acceleration = acceleration_state::none;
};

// The stages of the task's status word.
inline constexpr result BT_STATUS_DOWNLOADING{101};
inline constexpr result BT_STATUS_SUCCEEDED{100};

using host_records = std::vector<bt_file_info_for_user>;

struct bt_task : download_task {
  std::string save_path;  // ends with '/'
  conversion_mode mode = conversion_mode::TO_GBK;
  bool is_magnet = false;
  std::unique_ptr<bt_magnet_task> magnet;  // while the torrent is not there yet

  torrent_parser torrent;
  bt_layout layout;
  std::map<uint32_t, bt_sub_file> sub_files;
  // The waiting sub-files, largest first and by index among equals: the next to open is the first.
  std::set<std::pair<uint64_t, uint32_t>> waiting;
  std::optional<uint32_t> open_file;
  std::vector<bool> verified_pieces;
  // Units of pieces that straddle files, kept by an earlier run: they verify a piece whose neighbour is
  // not selected.
  std::optional<boundary_record> boundary;
  std::string boundary_path;
  uint64_t selected_size = 0;
  result status = BT_STATUS_DOWNLOADING;
  uint32_t slow_stops = 0;
  bool closing = false;
  piece_verifier verifier;
  bt_queries queries;
  std::map<uint32_t, std::unique_ptr<bt_file_task_info>> accelerated;  // by file index
  uint32_t verifying_file = 0;

  // Sorted by file index; it changes only when a magnet's torrent arrives, under the writer's claim.
  mutable rw_sharebrd<host_records> records;
};

[[nodiscard]] event_loop& bt_core_loop();

// The BitTorrent task that a query or a pipe names as its owner; null for a task of another kind.
[[nodiscard]] inline bt_task* bt_task_of(download_task& owner) {
  return owner.kind() == task_kind::BITTORRENT ? &static_cast<bt_task&>(owner) : nullptr;
}

// Every sub-file is closed after a deletion: removes the unfinished files when the host asked for that, and
// lets the task manager free the record.
void bt_notify_file_closing_result_event(bt_task& task);

// Sub-files (bt_sub_files.cpp).

// Reads the piece-boundary file's record, if an earlier run left one.
void bfm_load_boundary_record(bt_task& task);

// Looks at the disk for each selected file: finished, resumable or new.
result bfm_init_sub_files(bt_task& task, std::span<const uint32_t> selected);

// Once a second: checks the open sub-file, opens the next, and decides the task's status.
void bfm_dispatch(bt_task& task);

// Closes the open sub-file, if any. True when nothing is left open.
bool bfm_close_all(bt_task& task);

[[nodiscard]] std::string sub_file_directory(const bt_task& task, uint32_t index);
[[nodiscard]] const torrent_file& torrent_file_of(const bt_task& task, uint32_t index);

// What the task refreshes each second.
[[nodiscard]] uint32_t bfm_total_percent(const bt_task& task);
[[nodiscard]] uint64_t bfm_total_downloaded(const bt_task& task);
[[nodiscard]] uint64_t bfm_total_written(const bt_task& task);

// Host records (bt_host_records.cpp).

[[nodiscard]] host_records make_host_records(const std::map<uint32_t, bt_sub_file>& sub_files);
void write_host_records(bt_task& task);
result read_host_record(const bt_task& task, uint32_t file_index, bt_file_info_for_user& record);

}  // namespace dravex
