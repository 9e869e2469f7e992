// The sub-file manager: one selected file of the torrent at a time is open through a file_info of the core,
// as "<name>.tud" with its "<name>.tud.cfg". Its pieces are verified with SHA-1 as their bytes reach the
// disk, so that peers hear of them and a bad one is fetched again at once; when all its data is written the
// rest are, and the cid and gcid checked when the hub gave them; only then does the data file take the
// file's real name. What was on disk before the task ran is looked at in bt_files_on_disk.cpp.
#include <algorithm>

#include "bittorrent/bt_report.h"
#include "bittorrent/bt_task_internal.h"
#include "core/data_manager/block_checks.h"
#include "core/data_manager/cfg_file.h"
#include "core/data_manager/content_hashes.h"
#include "formats/torrent_queries.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

using enum sub_file_status;

constexpr uint64_t SLOW_BYTES_PER_SECOND = 1023;
constexpr uint32_t SLOW_TICK_LIMIT = 70;
constexpr uint32_t SLOW_STOP_LIMIT = 16;
constexpr uint64_t SLOW_STOP_RESET_BYTES = 65535;
// A Linux name holds 255 bytes, and ".tud.cfg" must fit behind the sub-file's.
constexpr size_t MAX_NAME_LENGTH = 255;
// Three words for each unit of a torrent of 2^32 units would be far larger; this holds every real record.
constexpr size_t MAX_BOUNDARY_RECORD_SIZE = 64_MiB;
// Names taken between two syncs of their folder, so that a power cut loses the verdicts of few files.
constexpr size_t RENAMES_PER_SYNC = 256;

// The pieces that lie wholly inside a file that stops are no longer offered as verified: its bytes are
// watched no more, and may change or go with it. Those that it shares with a neighbour keep their verdict,
// with their bytes in the piece-boundary file.
void stop_sub_file(bt_task& task, bt_sub_file& sub_file) {
  if (task.verifier.is_running() && task.verifying_file == sub_file.index) task.verifier.cancel();
  sub_file.phase = sub_file_phase::closing;
  sub_file.arrived.clear();
  sub_file.boundary_copies.clear();
  const bt_file_entry& entry = task.layout.files[sub_file.index];
  const auto span = pieces_of_file(task.layout, sub_file.index);
  if (!span) return;
  for (uint32_t piece = span->first; piece <= span->second; ++piece) {
    const bt_range bytes = piece_range(task.layout, piece);
    if (bytes.position >= entry.offset && bytes.end() <= entry.end()) task.verified_pieces[piece] = false;
  }
}

void close_sub_file(bt_task& task, bt_sub_file& sub_file) {
  if (sub_file.phase == sub_file_phase::closed || sub_file.phase == sub_file_phase::closing) return;
  // A file closed while held for its player is verified again when it next opens.
  sub_file.held_for_player = false;
  stop_sub_file(task, sub_file);
  file_info_close_tmp_file(*sub_file.file);
}

void fail_sub_file(bt_task& task, bt_sub_file& sub_file, result code) {
  bfm_report_failure(sub_file, code);
  close_sub_file(task, sub_file);
}

void on_verified(bt_task& task, uint32_t index, const verify_job& job);

void start_verification(bt_task& task, bt_sub_file& sub_file) {
  if (sub_file.phase != sub_file_phase::open || !file_info_ia_all_received(*sub_file.file)) return;
  // The player's pieces are being verified: the whole file follows at the next tick.
  if (task.verifier.is_running()) {
    sub_file.verify_again = true;
    return;
  }
  sub_file.verify_again = false;
  task.verifying_file = sub_file.index;
  const uint32_t index = sub_file.index;
  const result code =
      task.verifier.start(bfm_pieces_to_verify(task, sub_file),
                          [&task, index](const verify_job& job) { on_verified(task, index, job); });
  if (code != SUCCESS) sub_file.verify_again = true;
}

// A sub-file that the hub knows must also be the hub's file before it takes its name. Its blocks are hashed
// on the file workers for the gcid; the cid's samples are read once that is done.
void start_hub_id_check(bt_sub_file& sub_file) {
  file_info& info = *sub_file.file;
  sub_file.checking_hub_ids = true;
  sub_file.hub_blocks = false;
  info.cid = sub_file.hub.cid;
  info.gcid = sub_file.hub.gcid;
  info.is_calc_bcid = true;
  info.bcid_enabled = true;
  file_info_invalid_bcid(info);
  start_check_blocks(info);
}

void finish_sub_file(bt_task& task, bt_sub_file& sub_file);

// A hub without a gcid has only its cid checked.
void conclude_hub_id_check(bt_task& task, bt_sub_file& sub_file) {
  sub_file.checking_hub_ids = false;
  sub_file.hub_ids_checked = true;
  if (!file_info_check_cid(*sub_file.file)) return fail_sub_file(task, sub_file, BT_ERR_CID_MISMATCH);
  if (sub_file.hub.gcid && !file_info_check_gcid(*sub_file.file))
    return fail_sub_file(task, sub_file, BT_ERR_GCID_MISMATCH);
  finish_sub_file(task, sub_file);
}

void finish_sub_file(bt_task& task, bt_sub_file& sub_file) {
  if (sub_file.hub.known && !sub_file.hub_ids_checked) {
    if (!sub_file.checking_hub_ids) start_hub_id_check(sub_file);
    return;
  }
  sub_file.rename_on_close = true;
  stop_sub_file(task, sub_file);
  // The real name, never over a file that is there: a torrent's sub-file is never handed to the manager to
  // be named, as a URL task's is.
  if (!file_info_finish_tmp_file(*sub_file.file, finish_target::final_name)) {
    sub_file.rename_on_close = false;
    bfm_report_failure(sub_file, BT_ERR_GENERAL);
    file_info_close_tmp_file(*sub_file.file);
  }
}

// Records the verdicts; true when every piece passed.
bool take_verdicts(bt_task& task, bt_sub_file& sub_file, const verify_job& job) {
  for (size_t at = 0; at < job.pieces.size(); ++at) {
    const bt_range bytes = piece_range(task.layout, job.pieces[at].piece);
    if (job.verdicts[at] == piece_verdict::failed) {
      // Fetched again; the piece's units in the other files are theirs to check.
      const range units = for_file_info(units_in_file(task.layout, sub_file.index, bytes));
      file_info_delete_range(*sub_file.file, units);
      sub_file.written_seen.remove(units);
    } else if (job.verdicts[at] == piece_verdict::unreadable) {
      sub_file.verify_again = true;
    }
  }
  return bdm_take_verdicts(task, job, {});
}

void on_verified(bt_task& task, uint32_t index, const verify_job& job) {
  bt_sub_file& sub_file = task.sub_files.at(index);
  if (sub_file.phase != sub_file_phase::open || !take_verdicts(task, sub_file, job)) return;
  // A player still reads the data file; it takes its name when playback ends.
  if (bfm_is_played(task, index)) {
    sub_file.held_for_player = true;
    return;
  }
  finish_sub_file(task, sub_file);
}

// The verdicts of pieces verified as they arrived. One that could not be read is tried again later.
void on_arrivals_verified(bt_task& task, uint32_t index, const verify_job& job) {
  bt_sub_file& sub_file = task.sub_files.at(index);
  if (sub_file.phase != sub_file_phase::open) return;
  const bool whole_file_waits = sub_file.verify_again;
  take_verdicts(task, sub_file, job);
  bool progressed = false;
  for (size_t at = 0; at < job.pieces.size(); ++at) {
    if (job.verdicts[at] == piece_verdict::unreadable) {
      sub_file.arrived.insert(job.pieces[at].piece);
    } else {
      progressed = true;
    }
  }
  // The whole file's verification may have waited for this job.
  sub_file.verify_again = whole_file_waits;
  if (whole_file_waits) return start_verification(task, sub_file);
  if (progressed) bfm_verify_written(task);
}

void on_closed(bt_task& task, bt_sub_file& sub_file, result code) {
  if (const std::optional<uint32_t> opened_at = std::exchange(sub_file.opened_at, std::nullopt))
    sub_file.open_seconds += ka_monotonic_seconds() - *opened_at;
  if (sub_file.rename_on_close) {
    sub_file.rename_on_close = false;
    if (code == SUCCESS) {
      sub_file.status = SUCCEEDED;
      sub_file.downloaded = sub_file.written = sub_file.size;
      sub_file.changed = true;
      // Reported as it finishes, under its name: a file whose name could not be taken has not finished.
      ignore_result(bt_report_single_file(task, sub_file.index, true));
    } else {
      // Both files are still there, and the next run verifies them again.
      bfm_report_failure(sub_file, code);
    }
  }
  sub_file.phase = sub_file_phase::closed;
  sub_file.file.reset();
  task.open_file.reset();
  if (task.closing) {
    if (bfm_close_all(task)) bt_notify_file_closing_result_event(task);
    return;
  }
  // The next one opens at once, so that many small files do not each wait for a tick.
  bfm_dispatch(task);
}

// Only the checks against the hub's block ids are verdicts; those of the final check of its ids only hash.
void on_block_checked(bt_task& task, bt_sub_file& sub_file, range units, bool passed) {
  if (!sub_file.hub_blocks || sub_file.phase != sub_file_phase::open) return;
  // Pieces being verified may have been read on the block's old bytes: they are verified again on what is
  // written from now on.
  if (!passed && task.verifier.is_running() && task.verifying_file == sub_file.index) {
    task.verifier.cancel();
    sub_file.written_seen.clear();
    sub_file.verify_again = true;
  }
  bdm_notify_sub_file_range_check_finished(task, sub_file.index, of_file_info(units), passed);
}

file_info_callbacks callbacks_for(bt_task& task, uint32_t index) {
  return {
      .file_create =
          [&task, index](result status) {
            bt_sub_file& sub_file = task.sub_files.at(index);
            if (sub_file.phase != sub_file_phase::opening && sub_file.phase != sub_file_phase::open) return;
            if (status != SUCCESS) return fail_sub_file(task, sub_file, BT_ERR_SUB_FILE_NOT_CREATED);
            sub_file.phase = sub_file_phase::open;
            bfm_set_hub_return_info(task, sub_file);
            start_verification(task, sub_file);
            bfm_verify_written(task);
          },
      .file_close = [&task, index](result code) { on_closed(task, task.sub_files.at(index), code); },
      .block_check = [&task, index](
                         range units,
                         bool passed) { on_block_checked(task, task.sub_files.at(index), units, passed); },
      .file_result =
          [&task, index](result status) {
            bt_sub_file& sub_file = task.sub_files.at(index);
            if (sub_file.phase != sub_file_phase::open) return;
            if (status != SUCCESS) return fail_sub_file(task, sub_file, status);
            if (sub_file.checking_hub_ids) return conclude_hub_id_check(task, sub_file);
            start_verification(task, sub_file);
          },
      .data_written =
          [&task, index] {
            if (task.open_file == index) bfm_verify_written(task);
          },
  };
}

result open_file_info(bt_task& task, bt_sub_file& sub_file) {
  const torrent_file& entry = torrent_file_of(task, sub_file.index);
  if (entry.name.size() + BT_TUD_CFG_SUFFIX.size() > MAX_NAME_LENGTH) return DM_ERR_TEXT_TOO_LONG;
  const std::string directory = sub_file_directory(task, sub_file.index);
  DRAVEX_TRY(ka_mkdir(directory));
  auto info = std::make_unique<file_info>();
  info->callbacks = callbacks_for(task, sub_file.index);
  // SHA-1 of the pieces checks a torrent's data; its blocks are checked too once a hub gives their ids.
  info->is_calc_bcid = false;
  info->bcid_enabled = false;
  DRAVEX_TRY(file_info_set_user_name(*info, entry.name, directory));
  DRAVEX_TRY(file_info_set_final_file_name(*info, entry.name + std::string{BT_TUD_SUFFIX}));
  info->is_temporary = true;
  DRAVEX_TRY(file_info_set_filesize(*info, sub_file.size));
  const std::string data = directory + entry.name + std::string{BT_TUD_SUFFIX};
  const std::string cfg = directory + entry.name + std::string{BT_TUD_CFG_SUFFIX};
  if (!sub_file.record_read) sub_file.record = read_cfg_file(cfg);
  // Once open, the file's record is the file information's to change.
  sub_file.record_read = false;
  std::optional<cfg_record> record = std::exchange(sub_file.record, std::nullopt);
  const bool resumes = record && file_info_load_from_cfg_record(*info, cfg, std::move(*record));
  if (!resumes) {
    // Nothing to resume from: the file starts afresh, and so does what it shows of its progress.
    if (ka_file_exist(cfg)) delete_download_files(data);
    sub_file.downloaded = sub_file.written = 0;
  }
  sub_file.file = std::move(info);
  return SUCCESS;
}

void open_sub_file(bt_task& task, bt_sub_file& sub_file) {
  if (bfm_checks_in_place(sub_file)) return bfm_check_in_place(task, sub_file);
  task.waiting.erase(bfm_waiting_key(sub_file));
  if (const result code = open_file_info(task, sub_file); code != SUCCESS)
    return bfm_report_failure(sub_file, code);
  sub_file.opened_at = ka_monotonic_seconds();
  task.complete_at_start = false;  // this run downloads some of the torrent
  // A piece verified while the file was closed was checked on its bytes in the piece-boundary file; the
  // units that the file has not received are written anew here, from that file or from peers, so the piece
  // is checked again on them.
  const range_list missing =
      bdm_missing_units(task, sub_file, padded_units_of_file(task.layout, sub_file.index));
  bdm_unverify(task, missing);
  // Bytes kept from the disk that no piece passed on: a piece verified meanwhile was checked on other bytes
  // of them, from the piece-boundary file, and is checked again on these.
  range_list unproven;
  for (const range run : std::exchange(sub_file.unproven, {}))
    unproven.add(sub_file_to_padded(task.layout, sub_file.index, of_file_info(run)));
  bdm_unverify(task, unproven);
  sub_file.written_seen.clear();
  sub_file.arrived.clear();
  ++sub_file.openings;
  sub_file.copy_in_flight = false;
  task.open_file = sub_file.index;
  sub_file.status = DOWNLOADING;
  sub_file.phase = sub_file_phase::opening;
  sub_file.slow_ticks = 0;
  sub_file.checking_hub_ids = sub_file.hub_ids_checked = sub_file.hub_blocks = false;
  sub_file.downloaded_at_last_tick = file_info_get_download_data_size(*sub_file.file);
  sub_file.changed = true;
  bdm_notify_start_file(task, sub_file);
  bbf_copy_into(task, sub_file, missing);
}

void refresh_progress(bt_sub_file& sub_file) {
  if (!sub_file.file) return;
  sub_file.downloaded = std::max(sub_file.downloaded, file_info_get_download_data_size(*sub_file.file));
  sub_file.written = std::max(sub_file.written, file_info_get_writed_data_size(*sub_file.file));
}

bool is_slow(bt_sub_file& sub_file) {
  const uint64_t received =
      sub_file.downloaded - std::min(sub_file.downloaded, sub_file.downloaded_at_last_tick);
  sub_file.downloaded_at_last_tick = sub_file.downloaded;
  sub_file.slow_ticks = received <= SLOW_BYTES_PER_SECOND ? sub_file.slow_ticks + 1 : 0;
  // A file that is all written waits for its verdict, and one whose data file is being made for its disk.
  if (sub_file.written == sub_file.size ||
      (sub_file.phase == sub_file_phase::opening && sub_file.file->data_file)) {
    sub_file.slow_ticks = 0;
  }
  return sub_file.slow_ticks >= SLOW_TICK_LIMIT;
}

bt_sub_file* open_one(bt_task& task) {
  return task.open_file ? &task.sub_files.at(*task.open_file) : nullptr;
}

// Files verified where they lie come first: that takes no more than reading them, and they may be finished.
bt_sub_file* next_waiting(bt_task& task) {
  bt_sub_file* largest = nullptr;
  for (const auto& [key, index] : task.waiting) {
    bt_sub_file& sub_file = task.sub_files.at(index);
    if (bfm_checks_in_place(sub_file)) return &sub_file;
    if (largest == nullptr) largest = &sub_file;
  }
  return largest;
}

void open_played(bt_task& task) {
  bt_sub_file& played = task.sub_files.at(*task.playback.file);
  if (played.phase != sub_file_phase::closed) return;
  if (played.status == WAITING || std::exchange(played.reopen_for_player, false)) open_sub_file(task, played);
}

// Bytes that one verification of arrived pieces hashes at most, so that their verdicts come soon; a
// player waits for fewer.
constexpr uint64_t ARRIVALS_VERIFY_BYTES = 32_MiB;
constexpr uint64_t PLAYER_VERIFY_BYTES = 4_MiB;

// The piece where the player reads, or the file's first.
uint32_t player_piece(const bt_task& task, uint32_t index) {
  const bt_file_entry& entry = task.layout.files[index];
  const uint32_t first = static_cast<uint32_t>(entry.offset / task.layout.piece_length);
  if (!task.playback.position) return first;
  const std::optional<bt_range> bytes = padded_to_bytes(task.layout, {*task.playback.position, 1});
  if (!bytes || bytes->position < entry.offset || bytes->position >= entry.end()) return first;
  return static_cast<uint32_t>(bytes->position / task.layout.piece_length);
}

// Notes the pieces that the units written since the last look touch.
void note_written(const bt_task& task, bt_sub_file& open) {
  const range_list& written = open.file->written;
  open.written_seen = get_range_list_overlap_list(open.written_seen, written);
  for (const range run : range_list_without(written, open.written_seen)) {
    const std::optional<bt_range> bytes =
        padded_to_bytes(task.layout, sub_file_to_padded(task.layout, open.index, of_file_info(run)));
    if (!bytes || bytes->length == 0) continue;
    const uint32_t length = task.layout.piece_length;
    for (uint64_t piece = bytes->position / length; piece <= (bytes->end() - 1) / length; ++piece)
      open.arrived.insert(static_cast<uint32_t>(piece));
  }
  open.written_seen = written;
}

bool own_bytes_written(const bt_task& task, const bt_sub_file& open, uint32_t piece) {
  return range_list_is_include(
      open.file->written,
      for_file_info(units_in_file(task.layout, open.index, piece_range(task.layout, piece))));
}

// Takes the arrived pieces that can be verified now, up to the limit, from the player's piece on when the
// file is played. A piece whose own bytes are written but whose bytes in another file are not there yet
// stays noted for their arrival; one whose own bytes are not all written is noted again when they are.
std::vector<piece_to_verify> take_arrivals(bt_task& task, bt_sub_file& open) {
  const bool played = bfm_is_played(task, open.index);
  const uint64_t limit = played ? PLAYER_VERIFY_BYTES : ARRIVALS_VERIFY_BYTES;
  const std::span<const uint8_t> hashes = tp_get_piece_hash(task.torrent);
  std::vector<piece_to_verify> pieces;
  uint64_t bytes = 0;
  auto at = played ? open.arrived.lower_bound(player_piece(task, open.index)) : open.arrived.begin();
  for (size_t step = open.arrived.size(); step > 0 && bytes < limit; --step) {
    if (at == open.arrived.end()) at = open.arrived.begin();
    const uint32_t piece = *at;
    piece_to_verify check{.piece = piece};
    const bool written = !task.verified_pieces[piece] && own_bytes_written(task, open, piece);
    if (written && !bfm_locate(task, piece_range(task.layout, piece), check.segments)) {
      ++at;
      continue;
    }
    at = open.arrived.erase(at);
    if (!written) continue;
    std::copy_n(hashes.begin() + piece * check.expected.size(), check.expected.size(),
                check.expected.begin());
    bytes += piece_range(task.layout, piece).length;
    pieces.push_back(std::move(check));
  }
  return pieces;
}

// Its verified data is under its name, which waits for its folder's sync.
bool has_taken_name(const bt_task& task, uint32_t index) {
  return std::ranges::find(task.renamed, index) != task.renamed.end();
}

// A file that is not selected is read where it lies under its own name, when it has the torrent's size, and
// is never written, renamed or truncated: it is not this task's.
std::optional<std::string> unselected_path(const bt_task& task, uint32_t file) {
  if (file >= task.unselected_names.size() || task.unselected_names[file].empty() ||
      task.doubted_files.contains(file))
    return std::nullopt;
  const std::string name = task.save_path + task.unselected_names[file];
  uint64_t size = 0;
  uint32_t modified = 0;
  if (!bfm_is_regular_file(name) || ka_get_file_size_and_modified_time(name, size, modified) != SUCCESS ||
      size != torrent_file_of(task, file).size)
    return std::nullopt;
  return name;
}

}  // namespace

std::pair<uint64_t, uint32_t> bfm_waiting_key(const bt_sub_file& sub_file) {
  return {UINT64_MAX - sub_file.size, sub_file.index};  // largest first, and by index among equals
}

std::string bfm_full_name(const bt_task& task, uint32_t index) {
  return sub_file_directory(task, index) + torrent_file_of(task, index).name;
}

void bfm_report_failure(bt_sub_file& sub_file, result code) {
  sub_file.status = FAILED;
  sub_file.code = code;
  sub_file.changed = true;
}

void bfm_fail_sub_file(bt_task& task, bt_sub_file& sub_file, result code) {
  task.waiting.erase(bfm_waiting_key(sub_file));
  fail_sub_file(task, sub_file, code);
}

void bfm_count_received(bt_task& task, bt_sub_file& sub_file, const resource* source, uint64_t bytes) {
  if (source == nullptr) return;
  switch (source->type) {
    case resource_type::http:
    case resource_type::ftp: sub_file.server_bytes += bytes; return;
    case resource_type::bt: sub_file.peer_bytes += bytes; return;
    case resource_type::p2p:
      if (source->from == resource_from::high_speed_channel) {
        task.hsc.received_bytes += bytes;
      } else if (source->from != resource_from::cdn_manager && source->from != resource_from::partner_cdn) {
        sub_file.peer_bytes += bytes;
      }
      return;
    case resource_type::emule: return;
  }
}

uint32_t bfm_get_file_download_time(const bt_task& task, uint32_t index) {
  const auto found = task.sub_files.find(index);
  if (found == task.sub_files.end()) return 0;
  const bt_sub_file& sub_file = found->second;
  const uint32_t now = ka_monotonic_seconds();
  return sub_file.open_seconds + (sub_file.opened_at ? now - *sub_file.opened_at : 0);
}

std::vector<piece_to_verify> bfm_pieces_to_verify(const bt_task& task, const bt_sub_file& sub_file) {
  std::vector<piece_to_verify> pieces;
  const auto span = pieces_of_file(task.layout, sub_file.index);
  if (!span) return pieces;
  const std::span<const uint8_t> hashes = tp_get_piece_hash(task.torrent);
  for (uint32_t piece = span->first; piece <= span->second; ++piece) {
    if (task.verified_pieces[piece]) continue;
    piece_to_verify& check = pieces.emplace_back();
    check.piece = piece;
    std::copy_n(hashes.begin() + piece * check.expected.size(), check.expected.size(),
                check.expected.begin());
    if (!bfm_locate(task, piece_range(task.layout, piece), check.segments)) check.segments.clear();
  }
  return pieces;
}

bool bfm_is_final(const bt_task& task, uint32_t index) {
  const auto found = task.sub_files.find(index);
  return found != task.sub_files.end() && (found->second.status == SUCCEEDED || has_taken_name(task, index));
}

bool bfm_is_played(const bt_task& task, uint32_t index) {
  return task.playback.on && task.playback.file == index;
}

void bfm_verify_written(bt_task& task) {
  bt_sub_file* open = open_one(task);
  if (open == nullptr || open->phase != sub_file_phase::open || open->held_for_player) return;
  note_written(task, *open);
  if (task.verifier.is_running() || open->arrived.empty()) return;
  std::vector<piece_to_verify> pieces = take_arrivals(task, *open);
  if (pieces.empty()) return;
  std::vector<uint32_t> taken;
  taken.reserve(pieces.size());
  for (const piece_to_verify& piece : pieces) taken.push_back(piece.piece);
  task.verifying_file = open->index;
  const uint32_t index = open->index;
  if (task.verifier.start(std::move(pieces), [&task, index](const verify_job& job) {
        on_arrivals_verified(task, index, job);
      }) != SUCCESS)
    open->arrived.insert(taken.begin(), taken.end());
}

result bfm_vod_only_open_file_info(bt_task& task, uint32_t index) {
  const auto found = task.sub_files.find(index);
  if (found == task.sub_files.end()) return ZO_INVALID_FILE_INDEX;
  bt_sub_file& asked = found->second;
  bfm_sync_renames(task);
  if (asked.status == SUCCEEDED) return BT_ERR_SUB_FILE_COMPLETE;
  // Even one that failed: the player wants it.
  asked.reopen_for_player = asked.phase != sub_file_phase::opening && asked.phase != sub_file_phase::open;
  if (bt_sub_file* open = open_one(task); open != nullptr && open != &asked) {
    if (open->held_for_player) {
      open->held_for_player = false;
      finish_sub_file(task, *open);
    } else if (open->phase == sub_file_phase::opening || open->phase == sub_file_phase::open) {
      // Set aside with what it has: its record keeps the written units for when it opens again.
      close_sub_file(task, *open);
      open->status = WAITING;
      open->changed = true;
      task.waiting.insert(bfm_waiting_key(*open));
    }
    return SUCCESS;  // the asked file opens once that one has closed
  }
  if (asked.phase == sub_file_phase::closing) return BT_SUB_FILE_CLOSING_FOR_PLAYER;
  if (asked.phase == sub_file_phase::closed) {
    asked.reopen_for_player = false;
    open_sub_file(task, asked);
  }
  return SUCCESS;
}

void bfm_end_playback(bt_task& task) {
  bt_sub_file* open = open_one(task);
  if (open == nullptr || !open->held_for_player) return;
  open->held_for_player = false;
  finish_sub_file(task, *open);
}

// The bytes of another file that a boundary piece needs, where they lie on disk: the finished file, one
// found under its name that waits for its verdict, or a data file whose record says that they are written.
std::optional<std::string> bfm_readable_path(const bt_task& task, uint32_t file, sub_file_range units) {
  const auto found = task.sub_files.find(file);
  if (found == task.sub_files.end()) return unselected_path(task, file);
  const std::string name = bfm_full_name(task, file);
  const bt_sub_file& other = found->second;
  if (bfm_is_final(task, file) || other.in_place) return name;
  if (other.phase != sub_file_phase::closed) return std::nullopt;
  if (!std::exchange(other.record_read, true))
    other.record = read_cfg_file(name + std::string{BT_TUD_CFG_SUFFIX});
  const std::optional<cfg_record>& record = other.record;
  if (!record || record->block_index || record->file_size != other.size ||
      !range_list_is_include(record->written, for_file_info(units)) ||
      !get_range_list_overlap_list(other.unproven, {for_file_info(units)}).empty())
    return std::nullopt;
  return name + std::string{BT_TUD_SUFFIX};
}

bool bfm_boundary_segments(const bt_task& task, const bt_file_share& share,
                           std::vector<piece_segment>& segments) {
  for (uint64_t at = share.offset_in_file; at < share.offset_in_file + share.length;) {
    const uint64_t unit = at / BT_UNIT_SIZE;
    const range padded = sub_file_to_padded(task.layout, share.file, {static_cast<uint32_t>(unit), 1});
    const std::optional<uint32_t> slot = bbf_sound_slot(task, padded.index);
    if (!slot) return false;
    const uint64_t length = std::min((unit + 1) * BT_UNIT_SIZE, share.offset_in_file + share.length) - at;
    segments.push_back({.path = task.boundary_path,
                        .offset = *slot * BT_UNIT_SIZE + (at - unit * BT_UNIT_SIZE),
                        .length = length});
    at += length;
  }
  return true;
}

bool bfm_locate(const bt_task& task, bt_range bytes, std::vector<piece_segment>& segments) {
  const bt_sub_file* open = task.open_file ? &task.sub_files.at(*task.open_file) : nullptr;
  for (const bt_file_share& share : file_shares(task.layout, bytes)) {
    std::optional<std::string> path;
    if (open != nullptr && open->file && share.file == open->index) {
      path = open->file->path + open->file->name;
    } else if (std::ranges::find(task.checking, share.file) != task.checking.end()) {
      path = bfm_checked_path(task, share.file);
    } else {
      path = bfm_readable_path(task, share.file, units_in_file(task.layout, share.file, bytes));
    }
    if (path) {
      segments.push_back({.path = *path, .offset = share.offset_in_file, .length = share.length});
    } else if (!bfm_boundary_segments(task, share, segments)) {
      return false;
    }
  }
  return true;
}

std::string bfm_data_path(const bt_task& task, uint32_t index) {
  const bt_sub_file& sub_file = task.sub_files.at(index);
  if (sub_file.status == SUCCEEDED || sub_file.in_place || has_taken_name(task, index))
    return bfm_full_name(task, index);
  if (sub_file.file) return sub_file.file->path + sub_file.file->name;
  return bfm_full_name(task, index) + std::string{BT_TUD_SUFFIX};
}

std::string sub_file_directory(const bt_task& task, uint32_t index) {
  return task.save_path + torrent_file_of(task, index).path;
}

const torrent_file& torrent_file_of(const bt_task& task, uint32_t index) {
  return task.torrent.files.at(index);
}

void bfm_set_hub_return_info(bt_task& task, bt_sub_file& sub_file) {
  const bt_hub_ids& hub = sub_file.hub;
  if (task.open_file != sub_file.index || sub_file.phase != sub_file_phase::open || sub_file.hub_blocks ||
      sub_file.checking_hub_ids || hub.block_ids.empty())
    return;
  file_info& info = *sub_file.file;
  std::vector<content_id> table(hub.block_ids.size() / CID_SIZE);
  for (size_t at = 0; at < table.size(); ++at)
    std::copy_n(hub.block_ids.begin() + static_cast<ptrdiff_t>(at * CID_SIZE), CID_SIZE, table[at].begin());
  // Ids of the hub's information query come without a size: they are of the file's usual blocks.
  const uint32_t block_size = hub.block_size != 0 ? hub.block_size : info.layout.block_size;
  if (file_info_set_hub_return_info(info, sub_file.size, table, block_size) != SUCCESS) return;
  sub_file.hub_blocks = true;
  info.is_calc_bcid = true;
  info.bcid_enabled = true;
  start_check_blocks(info);
}

void bfm_load_boundary_record(bt_task& task) {
  const std::string data_path =
      task.save_path +
      (tp_has_dir(task.torrent) ? std::string{tp_get_seed_title_name(task.torrent)} + "/" : "");
  const std::string path = data_path + str2hex(tp_get_file_info_hash(task.torrent)) + ".tmp";
  task.boundary_path = path;
  std::vector<uint8_t> bytes;
  if (!ka_file_exist(path) || ka_read_file(path + ".cfg", MAX_BOUNDARY_RECORD_SIZE, bytes) != SUCCESS) return;
  task.boundary = decode_boundary_record(bytes);
}

result bfm_init_sub_files(bt_task& task, std::span<const uint32_t> selected) {
  for (const uint32_t index : selected) {
    bt_sub_file sub_file{.index = index, .size = torrent_file_of(task, index).size};
    DRAVEX_TRY(bfm_inspect_disk(task, sub_file));
    task.selected_size += sub_file.size;
    if (sub_file.status == WAITING) task.waiting.insert(bfm_waiting_key(sub_file));
    task.sub_files.emplace(index, std::move(sub_file));
  }
  task.complete_at_start = std::ranges::all_of(task.sub_files, [](const auto& entry) {
    return entry.second.status == SUCCEEDED || entry.second.in_place;
  });
  return SUCCESS;
}

void bfm_dispatch(bt_task& task) {
  if (task.closing || task.status != STATUS_RUNNING) return;
  if (bt_sub_file* open = open_one(task)) {
    refresh_progress(*open);
    open->changed = true;
    if (open->phase == sub_file_phase::closing) return;
    if (open->held_for_player && !bfm_is_played(task, open->index)) {
      open->held_for_player = false;
      return finish_sub_file(task, *open);
    }
    if (open->verify_again) start_verification(task, *open);
    bfm_verify_written(task);
    if (open->status == DOWNLOADING && is_slow(*open)) {
      // A peer's byte counts twice: a file that peers fed even a little is not one that nobody has.
      const uint64_t weighted = open->peer_bytes * 2 + open->server_bytes;
      task.slow_stops = weighted > SLOW_STOP_RESET_BYTES ? 0 : task.slow_stops + 1;
      fail_sub_file(task, *open, BT_ERR_SUB_FILE_SLOW);
      if (task.slow_stops >= SLOW_STOP_LIMIT) task.status = BT_ERR_TASK_FAILED;
    }
    return;
  }
  if (!task.checking.empty()) return;  // their verdicts open the next
  bt_sub_file* next = next_waiting(task);
  // The names taken wait for one sync while more files that are verified where they lie follow.
  if (next == nullptr || !bfm_checks_in_place(*next) || task.renamed.size() >= RENAMES_PER_SYNC)
    bfm_sync_renames(task);
  // While a player reads a file that is not whole, only that file opens.
  if (task.playback.on && task.playback.file && task.sub_files.at(*task.playback.file).status != SUCCEEDED)
    return open_played(task);
  if (next != nullptr) return open_sub_file(task, *next);
  // Nor does the task end under a player.
  if (task.playback.on) return;
  const bool all_succeeded =
      std::ranges::all_of(task.sub_files, [](const auto& entry) { return entry.second.status == SUCCEEDED; });
  task.status = all_succeeded ? STATUS_SUCCESS : BT_ERR_TASK_FAILED;
  // No piece is verified from the piece-boundary file any more.
  task.boundary_file.discard = all_succeeded;
  dt_notify_state_may_change(task);  // the host sees the end at once, not at the next second
}

bool bfm_close_all(bt_task& task) {
  bfm_sync_renames(task);
  bool all_closed = true;
  for (auto& [index, sub_file] : task.sub_files) {
    if (sub_file.phase == sub_file_phase::closed) continue;
    all_closed = false;
    close_sub_file(task, sub_file);
  }
  return all_closed;
}

uint32_t bfm_total_percent(const bt_task& task) {
  return task.selected_size == 0 ? 100
                                 : static_cast<uint32_t>(bfm_total_written(task) * 100 / task.selected_size);
}

uint64_t bfm_total_downloaded(const bt_task& task) {
  uint64_t total = 0;
  for (const auto& [index, sub_file] : task.sub_files) total += sub_file.downloaded;
  return total;
}

uint64_t bfm_total_written(const bt_task& task) {
  uint64_t total = 0;
  for (const auto& [index, sub_file] : task.sub_files) total += sub_file.written;
  return total;
}

}  // namespace dravex
