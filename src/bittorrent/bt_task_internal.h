// The record of a BitTorrent task and its sub-files, shared by the files of this folder. Core thread only,
// but for the host records, which other threads read under their board.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dravex/engine_tasks.h>

#include "bittorrent/bt_acceleration.h"
#include "bittorrent/bt_boundary_record.h"
#include "bittorrent/bt_layout.h"
#include "bittorrent/bt_magnet_task.h"
#include "bittorrent/bt_resource_queries.h"
#include "bittorrent/bt_upload_reads.h"
#include "bittorrent/bt_verifier.h"
#include "bittorrent/bt_wire_messages.h"
#include "core/data_manager/cfg_file.h"
#include "core/data_manager/correct_manager.h"
#include "core/data_manager/file_info.h"
#include "core/data_manager/range_manager.h"
#include "core/dispatcher/dispatcher_data_interface.h"
#include "core/download_task/download_task.h"
#include "core/file_manager/file_manager.h"
#include "formats/torrent_parser.h"
#include "platform/asyn_frame/event_loop.h"
#include "platform/os/share_board.h"

namespace dravex {

// A sub-file's data file and its record, beside the file's own name.
inline constexpr std::string_view BT_TUD_SUFFIX = ".tud";
inline constexpr std::string_view BT_TUD_CFG_SUFFIX = ".tud.cfg";

// The host sees these numbers.
enum class sub_file_status : uint32_t { WAITING = 0, DOWNLOADING = 1, SUCCEEDED = 2, FAILED = 3 };

enum class sub_file_phase { closed, opening, open, closing };

struct bt_sub_file {
  uint32_t index = 0;
  uint64_t size = 0;
  sub_file_status status = sub_file_status::WAITING;
  result code = SUCCESS;
  // The most seen since the file last started afresh: a piece that fails after all was written does not take
  // bytes back.
  uint64_t downloaded = 0;
  uint64_t written = 0;
  uint64_t downloaded_at_last_tick = 0;
  uint32_t slow_ticks = 0;
  // What servers and peers brought it, which tells a slow file that got nothing from one that got little.
  uint64_t server_bytes = 0;
  uint64_t peer_bytes = 0;
  // Its download time, which its statistics report: the seconds of its earlier openings in this run, and
  // when the present one began.
  uint32_t open_seconds = 0;
  std::optional<uint32_t> opened_at;  // monotonic seconds, while its file information exists

  std::unique_ptr<file_info> file;  // only while it is open
  sub_file_phase phase = sub_file_phase::closed;
  bool rename_on_close = false;
  bool verify_again = false;  // a piece could not be read yet
  // Pieces are verified as their bytes reach the disk: the written units already looked at since the file
  // opened, and the pieces that they touch that wait for a verdict.
  range_list written_seen;
  std::set<uint32_t> arrived;
  // Its units that the piece-boundary file holds, on their way into its data file rather than fetched again.
  range_list boundary_copies;  // padded
  bool copy_in_flight = false;
  uint32_t window = 0;    // of a file above 1 GiB: the one offered last
  uint32_t openings = 0;  // tells a copy's late end from one of the present opening
  // Verified whole while a player reads it: it keeps its data file open, and is named when playback ends.
  bool held_for_player = false;
  bool reopen_for_player = false;  // a player asked for it while it was closed or closing
  bool changed = true;             // its host record is to be written
  // A file of its size was under its name at the start: it counts as finished once its pieces verify there.
  bool in_place = false;
  // Its resumed data is whole by its record: once verified where it lies, it takes its name unopened.
  bool resumed_whole = false;
  // The size and time of change of the file verified where it lies, as they were found: a file that the user
  // changes meanwhile is not the one that its verdicts are about.
  std::pair<uint64_t, uint32_t> found_as{};
  // Units that its record holds in pieces that could not be checked, for lack of a neighbour's bytes, when
  // it was verified where it lay: the pieces of other files do not read them, and its own opening verifies
  // them again.
  range_list unproven;
  // Its "<name>.tud.cfg" as it lies on disk while the file is closed, read at most once between two
  // openings; nothing when there is none or it is damaged. Unknown (not `record_read`) while open.
  mutable std::optional<cfg_record> record;
  mutable bool record_read = false;
  bt_hub_ids hub;
  // Verified by its pieces, and now hashed for the hub's ids before it takes its name.
  bool checking_hub_ids = false;
  bool hub_ids_checked = false;
  // Its blocks are checked against the hub's block ids as they arrive, while it is open.
  bool hub_blocks = false;
  acceleration_state acceleration = acceleration_state::none;
};

using host_records = std::vector<bt_file_info_for_user>;

// A player reads one sub-file while the torrent downloads. That file alone is open, and its units are
// offered in windows that grow from where the player reads, until they reach the file's end.
struct bt_playback {
  bool on = false;
  std::optional<uint32_t> file;
  std::optional<uint32_t> position;  // the padded unit where the windows start; none once the whole file is
  uint32_t step = 0;                 // windows passed since the player last moved
};

// A unit of a piece that straddles files, on its way to its slot of the piece-boundary file.
struct boundary_write {
  uint32_t unit = 0;
  uint32_t slot = 0;
  data_buffer buffer;
};

// The piece-boundary file as peers fill it. One write is in flight at a time, so that a new unit's slot is
// the next free one until its write has succeeded.
struct boundary_store {
  range_list units;  // padded units of the pieces that straddle a selected file's ends
  range_list stale;  // held in a slot, but their piece failed: fetched again into the same slot
  std::deque<boundary_write> queue;
  std::optional<uint32_t> in_flight;
  tmp_file_ptr file;
  bool closing = false;
  bool discard = false;  // every selected file has finished: the file and its record go once it is closed
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // for the file manager's late callbacks
};

struct bt_task : download_task {
  std::string save_path;  // ends with '/'
  conversion_mode mode = conversion_mode::TO_GBK;
  bool is_magnet = false;
  std::unique_ptr<bt_magnet_task> magnet;  // while the torrent is not there yet

  torrent_parser torrent;
  // By file index: the relative path and name of each file that is not selected, empty for those that are
  // (the torrent names only those).
  std::vector<std::string> unselected_names;
  bt_layout layout;
  std::map<uint32_t, bt_sub_file> sub_files;
  // The waiting sub-files, largest first and by index among equals: the next to open is the first.
  std::set<std::pair<uint64_t, uint32_t>> waiting;
  std::optional<uint32_t> open_file;
  std::vector<uint32_t> checking;  // the sub-files whose data is being verified where it lies, in one job
  // Sub-files whose data took their names, waiting for one sync of their folders before they count.
  std::vector<uint32_t> renamed;
  // Jobs that delete the records of data that took its name: the task closes once they are done.
  uint32_t dead_record_jobs = 0;
  std::vector<bool> verified_pieces;
  // Files that are not selected, under their names, whose bytes a failed piece may have been read from:
  // their pieces take the bytes from the piece-boundary file, or peers, for the rest of the run.
  std::set<uint32_t> doubted_files;
  // Which peer sent which units that no piece has judged yet, and the pieces that failed: a peer whose
  // pieces keep failing is blamed until it is given up, and a piece that no peer gets right ends its files.
  range_manager suppliers;
  correct_manager corrections;
  // Units of pieces that straddle files, kept by an earlier run: they verify a piece whose neighbour is
  // not selected.
  std::optional<boundary_record> boundary;
  std::string boundary_path;
  boundary_store boundary_file;
  uint64_t selected_size = 0;
  // Every selected file was under its name before the task ran: nothing was downloaded to report.
  bool complete_at_start = false;
  result status = STATUS_RUNNING;  // STATUS_SUCCESS, or the failure that ended it
  uint32_t slow_stops = 0;
  bool closing = false;
  piece_verifier verifier;
  bt_block_reads uploads;
  bt_queries queries;
  std::map<uint32_t, std::unique_ptr<bt_file_task_info>> accelerated;  // by file index
  uint32_t verifying_file = 0;
  bt_playback playback;

  // Sorted by file index; it changes only when a magnet's torrent arrives, under the writer's claim.
  mutable rw_sharebrd<host_records> records;
};

[[nodiscard]] event_loop& bt_core_loop();

// The BitTorrent task that a query or a pipe names as its owner; null for a task of another kind.
[[nodiscard]] inline bt_task* bt_task_of(download_task& owner) {
  return owner.kind() == task_kind::BITTORRENT ? &static_cast<bt_task&>(owner) : nullptr;
}

// Every sub-file is closed after a deletion: once the piece-boundary file is closed too, and the records of
// named files are deleted, removes the unfinished files when the host asked for that, and lets the task
// manager free the record.
void bt_notify_file_closing_result_event(bt_task& task);

// Files already on disk (bt_files_on_disk.cpp).

// What the disk holds for a selected file before its task runs: a file under its name (the engine's when it
// is a regular file of the file's size, to be verified; another's when not), its resumable data, or nothing.
result bfm_inspect_disk(bt_task& task, bt_sub_file& sub_file);

// Only a regular file under a torrent file's name can be that file: a folder, a device or a socket is
// somebody else's, and a link leads to a place that the task does not own. A dangling link is no file.
[[nodiscard]] bool bfm_is_regular_file(const std::string& path);

[[nodiscard]] inline bool bfm_checks_in_place(const bt_sub_file& sub_file) {
  return sub_file.in_place || sub_file.resumed_whole;
}

// Where the data of a sub-file that is verified where it lies is: under its name, or its resumed data file.
[[nodiscard]] std::string bfm_checked_path(const bt_task& task, uint32_t index);

// Verifies such a sub-file without opening it, on its neighbours' bytes where they lie. A file found under
// its name is finished once every piece that it touches has passed, and otherwise becomes a partial file
// with every unit but those of the pieces that failed: the bytes of a piece that cannot be checked while some
// of its bytes are nowhere are kept. Whole resumed data that passes takes its name; with a piece that has not
// passed, it opens as usual.
void bfm_check_in_place(bt_task& task, bt_sub_file& sub_file);

// Makes the names taken since the last call last, with one sync for each folder; only then do those
// sub-files count as finished.
void bfm_sync_renames(bt_task& task);

// Sub-files (bt_sub_files.cpp).

[[nodiscard]] std::string bfm_full_name(const bt_task& task, uint32_t index);
// Its key in the task's waiting set.
[[nodiscard]] std::pair<uint64_t, uint32_t> bfm_waiting_key(const bt_sub_file& sub_file);
void bfm_report_failure(bt_sub_file& sub_file, result code);
// The same for a sub-file that is waiting or open: it opens no more, or closes now.
void bfm_fail_sub_file(bt_task& task, bt_sub_file& sub_file, result code);
// Counts bytes that the sub-file took by the kind of their source. The high-speed channel's go to the task's
// channel record, which the host reads; those of the service's own servers, of other kinds, or of no source
// are not counted.
void bfm_count_received(bt_task& task, bt_sub_file& sub_file, const resource* source, uint64_t bytes);
// Seconds that the sub-file has been open in this run, the present opening included.
[[nodiscard]] uint32_t bfm_get_file_download_time(const bt_task& task, uint32_t index);
// The sub-file's pieces that are not verified yet, with where their bytes lie; a piece whose bytes cannot
// all be found now has no segments.
[[nodiscard]] std::vector<piece_to_verify> bfm_pieces_to_verify(const bt_task& task,
                                                                const bt_sub_file& sub_file);

// Once its data file is open, an open sub-file whose hub gave block ids checks each block against them as it
// arrives. Ids that do not fit the file change nothing.
void bfm_set_hub_return_info(bt_task& task, bt_sub_file& sub_file);

// Reads the piece-boundary file's record, if an earlier run left one.
void bfm_load_boundary_record(bt_task& task);

// Looks at the disk for each selected file: finished, resumable or new.
result bfm_init_sub_files(bt_task& task, std::span<const uint32_t> selected);

// Once a second: checks the open sub-file, opens the next, and decides the task's status.
void bfm_dispatch(bt_task& task);

// Closes the open sub-file, if any. True when nothing is left open.
bool bfm_close_all(bt_task& task);

[[nodiscard]] std::string sub_file_directory(const bt_task& task, uint32_t index);
// Where a selected sub-file's bytes lie on disk now: its data file, or its finished file.
[[nodiscard]] std::string bfm_data_path(const bt_task& task, uint32_t index);
[[nodiscard]] const torrent_file& torrent_file_of(const bt_task& task, uint32_t index);

// What the task refreshes each second.
[[nodiscard]] uint32_t bfm_total_percent(const bt_task& task);
[[nodiscard]] uint64_t bfm_total_downloaded(const bt_task& task);
[[nodiscard]] uint64_t bfm_total_written(const bt_task& task);

// Where the bytes of another file that a piece needs lie on disk: its finished file, a file of its size
// under its name (one waiting to be verified there, or one that is not selected), or a data file whose
// record says that the units are written. Nothing when they are not there.
[[nodiscard]] std::optional<std::string> bfm_readable_path(const bt_task& task, uint32_t file,
                                                           sub_file_range units);

// Where each part of the bytes lies on disk, in stream order: the open sub-file's data file, another
// file's, or a slot of the piece-boundary file. False when a part is nowhere to be read now.
bool bfm_locate(const bt_task& task, bt_range bytes, std::vector<piece_segment>& segments);

// The share's bytes in the slots of the piece-boundary file, a segment for each unit. False unless it holds
// every unit sound.
bool bfm_boundary_segments(const bt_task& task, const bt_file_share& share,
                           std::vector<piece_segment>& segments);

// Verifies the pieces of the open sub-file whose bytes have reached the disk since, those of the played
// file from where the player reads. Nothing while the verifier is busy; its end, the next write or the
// next tick tries again.
void bfm_verify_written(bt_task& task);

// A selected file whose bytes are final: it has finished, or its verified data has taken its name.
[[nodiscard]] bool bfm_is_final(const bt_task& task, uint32_t index);

// Whether the sub-file is the one that a player reads.
[[nodiscard]] bool bfm_is_played(const bt_task& task, uint32_t index);

// Opens the sub-file alone for a player; the one open before goes back to waiting with what it has, and
// the asked one opens when that has closed. ZO_INVALID_FILE_INDEX unless it is selected,
// BT_ERR_SUB_FILE_COMPLETE when it is whole, BT_SUB_FILE_CLOSING_FOR_PLAYER when it opens after its own
// close.
result bfm_vod_only_open_file_info(bt_task& task, uint32_t index);

// Playback has ended: a played file that is whole takes its name.
void bfm_end_playback(bt_task& task);

// Data from peers (bt_data_manager.cpp).

// While a magnet's torrent is not there, the magnet's.
[[nodiscard]] const sha1_digest& bt_task_info_hash(const bt_task& task);

// The padded units whose bytes lie wholly inside the byte range; padding counts as inside.
[[nodiscard]] range_list bt_units_within(const bt_layout& layout, bt_range bytes);

[[nodiscard]] dispatcher_data_interface bdm_dispatcher_interface(bt_task& task);
[[nodiscard]] pipe_function_table bdm_pipe_functions(bt_task& task);

// The connect manager is about to destroy the resource: it is blamed for nothing from now on.
void bdm_can_abandon_resource(bt_task& task, resource& abandoned);

// The sub-file has opened: the peers' pipes work out anew what they can give.
void bdm_notify_start_file(bt_task& task, bt_sub_file& opened);

// The padded units of the open sub-file that it has not received, nor takes from the piece-boundary file.
[[nodiscard]] range_list bdm_missing_units(const bt_task& task, const bt_sub_file& open, range units);

// The padded units that hold some of the bytes.
[[nodiscard]] range_list bt_units_touched(const bt_layout& layout, bt_range bytes);

// A piece is verified only while every byte it was checked on is there: every piece with bytes in the units
// is verified no longer, since they are dropped or about to be written anew.
void bdm_unverify(bt_task& task, const range_list& units);

// Takes the verdicts of a job. A failed piece's units are fetched again into the piece-boundary file, and
// its bytes outside finished files, like the `dropped` units, are to change: failures come first, so that a
// piece that passed on such bytes is neither marked nor announced, and is verified again once they are back.
// A piece that passed is verified, and the peers hear of it. True when every piece passed and was taken.
bool bdm_take_verdicts(bt_task& task, const verify_job& job, range_list dropped);

// A block of a sub-file that is checked against the hub's block ids has been checked: one that passed is
// nobody's fault any more; one that failed is blamed on its sole sender, fetched again, and after its
// sixth failure ends the file unless the file may keep it.
void bdm_notify_sub_file_range_check_finished(bt_task& task, uint32_t index, sub_file_range units,
                                              bool passed);

// The piece-boundary file (bt_boundary_file.cpp).

// The units of the pieces that straddle the ends of the selected files.
void bbf_init(bt_task& task);

// Whether the unit is one that the file keeps.
[[nodiscard]] bool bbf_is_boundary_unit(const bt_task& task, uint32_t unit);

// Takes a copy of a boundary unit's bytes into its slot.
void bbf_write(bt_task& task, uint32_t unit, std::span<const uint8_t> data);

// Units that are neither held sound nor on their way.
[[nodiscard]] range_list bbf_missing(const bt_task& task, range units);

// The file's slot of a unit that it holds sound.
[[nodiscard]] std::optional<uint32_t> bbf_sound_slot(const bt_task& task, uint32_t unit);

void bbf_forget(bt_task& task, range units);

// Copies the units that the file holds sound, of those that the opening sub-file misses, into its data
// file: one unit at a time, read on a file worker. Until then they are not fetched.
void bbf_copy_into(bt_task& task, bt_sub_file& sub_file, const range_list& missing);

// Lets go of the file; writes in flight end without effect. `closed` follows unless it was closed already.
void bbf_close(bt_task& task, const std::function<void()>& closed);
[[nodiscard]] bool bbf_is_closed(const bt_task& task);

// For a task that is deleted with its files: the bytes of the unselected files go too.
void bbf_delete_files(const bt_task& task);

// Host records (bt_host_records.cpp).

[[nodiscard]] host_records make_host_records(const std::map<uint32_t, bt_sub_file>& sub_files);
void write_host_records(bt_task& task);
result read_host_record(const bt_task& task, uint32_t file_index, bt_file_info_for_user& record);

}  // namespace dravex
