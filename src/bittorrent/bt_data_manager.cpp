// What peers reach of a torrent task's data: the padded units that the dispatcher hands out, the units
// that pipes hand back, and the verified blocks that they serve. Every unit goes to the open sub-file, and
// a copy of each boundary unit to the piece-boundary file. Nothing here decides that data is good: only the
// pieces' SHA-1 does, whoever sent the bytes. What it does remember is who sent them, so that a failed piece
// is fetched again from another peer, a peer whose pieces keep failing is given up, and a piece that fails
// six times ends its files instead of being fetched for ever.
#include <algorithm>

#include "bittorrent/bt_peer_pipe.h"
#include "bittorrent/bt_task_internal.h"
#include "core/data_manager/block_checks.h"
#include "core/dispatcher/dispatch_pass.h"
#include "formats/torrent_queries.h"
#include "platform/assert.h"
#include "platform/bytes.h"

namespace dravex {
namespace {

constexpr uint32_t PLAYER_WINDOW_UNITS = 32;
// A larger sub-file is offered a window of this size at a time, so that its pipes fetch one stretch of it
// together rather than scattered over the whole file.
constexpr uint64_t WINDOWED_FILE_SIZE = 1_GiB;
constexpr uint64_t WINDOW_UNITS = WINDOWED_FILE_SIZE / BT_UNIT_SIZE;

// The file that owns a padded unit; nothing for a unit beyond the files.
std::optional<uint32_t> file_of_unit(const bt_layout& layout, uint32_t unit) {
  const auto after = std::ranges::upper_bound(layout.files, unit, {}, &bt_file_entry::first_unit);
  for (auto entry = after; entry != layout.files.begin();) {
    --entry;
    if (entry->unit_count == 0) continue;
    if (unit < entry->first_unit + entry->unit_count)
      return static_cast<uint32_t>(entry - layout.files.begin());
    return std::nullopt;
  }
  return std::nullopt;
}

uint64_t padded_size(const bt_layout& layout) {
  uint32_t units = 0;
  for (const bt_file_entry& entry : layout.files)
    units = std::max(units, entry.first_unit + entry.unit_count);
  return uint64_t{units} * BT_UNIT_SIZE;
}

bt_sub_file* downloading_sub_file(bt_task& task) {
  if (!task.open_file) return nullptr;
  bt_sub_file& sub_file = task.sub_files.at(*task.open_file);
  const bool takes_data = sub_file.phase == sub_file_phase::opening || sub_file.phase == sub_file_phase::open;
  return takes_data && sub_file.status == sub_file_status::DOWNLOADING ? &sub_file : nullptr;
}

// The units of other files in the open file's edge pieces that can be read nowhere else.
range_list boundary_needs(bt_task& task, const bt_sub_file& open) {
  range_list needs;
  const bt_layout& layout = task.layout;
  const auto span = pieces_of_file(layout, open.index);
  if (!span) return needs;
  for (const uint32_t piece : {span->first, span->second}) {
    if (task.verified_pieces[piece]) continue;
    const bt_range bytes = piece_range(layout, piece);
    for (const bt_file_share& share : file_shares(layout, bytes)) {
      if (share.file == open.index) continue;
      const sub_file_range own = units_in_file(layout, share.file, bytes);
      if (bfm_readable_path(task, share.file, own)) continue;
      range_list_add_range_list(needs, bbf_missing(task, sub_file_to_padded(layout, share.file, own)));
    }
  }
  return needs;
}

// A played file is offered in windows of 32, 64, 96, ... units from where the player reads; a window that
// is all there is passed over, and once they reach the file's end the whole file is offered.
range_list player_windows(bt_task& task, const bt_sub_file& open, bool& moved_on) {
  bt_playback& playback = task.playback;
  const range file_units = padded_units_of_file(task.layout, open.index);
  while (playback.position) {
    const uint32_t start = std::max(*playback.position, file_units.index);
    if (start >= file_units.end()) break;
    const auto count = static_cast<uint32_t>(
        std::min<uint64_t>(PLAYER_WINDOW_UNITS * (uint64_t{playback.step} + 1), file_units.end() - start));
    range_list missing = bdm_missing_units(task, open, {start, count});
    if (!missing.empty()) return missing;
    playback.position = start + count;
    ++playback.step;
    moved_on = true;
  }
  playback.position.reset();
  return bdm_missing_units(task, open, file_units);
}

// The first window of the file that still lacks units; the whole file when it is no larger than one. Once
// the window moves, the peers' pipes work out anew what they can give.
range_list window_needs(bt_task& task, bt_sub_file& open) {
  const range file_units = padded_units_of_file(task.layout, open.index);
  if (open.size <= WINDOWED_FILE_SIZE) return bdm_missing_units(task, open, file_units);
  uint32_t window = 0;
  for (uint64_t start = file_units.index; start < file_units.end(); start += WINDOW_UNITS, ++window) {
    const uint64_t end = std::min<uint64_t>(start + WINDOW_UNITS, file_units.end());
    range_list missing = bdm_missing_units(
        task, open, range::between(static_cast<uint32_t>(start), static_cast<uint32_t>(end)));
    if (missing.empty()) continue;
    if (std::exchange(open.window, window) != window) cm_update_pipe_can_download_range(task.connections);
    return missing;
  }
  return {};
}

// The first `count` units of the list.
range_list first_units(const range_list& units, uint32_t count) {
  range_list first;
  for (const range run : units) {
    if (count == 0) break;
    const uint32_t taken = std::min(run.num, count);
    first.add({run.index, taken});
    count -= taken;
  }
  return first;
}

// What the open sub-file lacks of the priority units, a player's urgent units. Once it has them all the list
// is done with, and every pipe is looked at again.
needed_ranges priority_ranges(bt_task& task) {
  needed_ranges needed;
  range_list& priority = task.corrections.priority;
  const bt_sub_file* const open = downloading_sub_file(task);
  if (priority.empty() || open == nullptr || !open->file) return needed;
  const range_list own =
      get_range_list_overlap_list(priority, {padded_units_of_file(task.layout, open->index)});
  for (const range run : own) range_list_add_range_list(needed.ranges, bdm_missing_units(task, *open, run));
  if (needed.ranges.empty()) {
    priority.clear();
    needed.redispatch = true;
  } else if (bfm_is_played(task, open->index)) {
    // While a player waits, a pipe not measured fast yet takes the back of what is needed and leaves the
    // head to a faster one. Offered no more units than there are pipes, the back is the player's next unit.
    needed.ranges = first_units(needed.ranges, std::max(1U, ds_count_range_pipes(task.dispatch)));
  }
  return needed;
}

needed_ranges uncomplete_ranges(bt_task& task) {
  needed_ranges needed;
  bt_sub_file* const open = downloading_sub_file(task);
  if (open == nullptr || !open->file) return needed;
  if (bfm_is_played(task, open->index)) {
    needed.ranges = player_windows(task, *open, needed.redispatch);
  } else {
    needed.ranges = window_needs(task, *open);
  }
  // Only peers fetch another file's units, and looking for them reads records from the disk.
  if (!task.connections.peers.working.empty())
    range_list_add_range_list(needed.ranges, boundary_needs(task, *open));
  return needed;
}

// The unit is noted as the supplier's once the open sub-file or the piece-boundary file takes it.
void put_data(bt_task& task, resource& supplier, range_data_buffer piece) {
  if (piece.units.num != 1) return;  // a peer pipe hands over one unit at a time, which lies in one file
  const uint32_t unit = piece.units.index;
  const std::optional<uint32_t> file = file_of_unit(task.layout, unit);
  if (!file) return;
  bool taken = bbf_is_boundary_unit(task, unit) && !bbf_missing(task, {unit, 1}).empty();
  bbf_write(task, unit, piece.data());
  bt_sub_file* const open = downloading_sub_file(task);
  if (open != nullptr && open->index == *file) {
    piece.units = for_file_info(padded_to_sub_file(task.layout, *file, piece.units));
    const uint32_t length = piece.data_length;
    if (file_info_put_data(*open->file, piece) == SUCCESS) {
      bfm_count_received(task, *open, &supplier, length);
      taken = true;
    }
    // A player waits for verified bytes, and pieces are verified from the disk.
    if (bfm_is_played(task, open->index)) file_info_flush_data_to_file(*open->file, true);
  }
  if (taken) put_range_record(task.suppliers, supplier, {unit, 1});
}

// The padded units from the first that holds some of the bytes to the last: a failed block is known by them.
range covering_units(const bt_layout& layout, bt_range bytes) {
  const range_list touched = bt_units_touched(layout, bytes);
  return touched.empty() ? range{} : range::between(touched.front().index, touched.back().end());
}

// The one peer that sent every unit of the bytes that may be wrong, or nobody. A finished file's units are
// not in doubt: its pieces passed on them when that file finished.
supplier_list suspects_of(const bt_task& task, bt_range bytes) {
  range_list doubtful;
  for (const bt_file_share& share : file_shares(task.layout, bytes)) {
    if (bfm_is_final(task, share.file)) continue;
    const sub_file_range own = units_in_file(task.layout, share.file, bytes);
    doubtful.add(sub_file_to_padded(task.layout, share.file, own));
  }
  supplier_list suspects;
  for (const range run : doubtful) {
    for (resource* supplier : get_res_from_range(task.suppliers, run)) {
      if (std::ranges::count(suspects, supplier) == 0) suspects.push_back(supplier);
    }
  }
  const auto sent_all = [&](range run) {
    return range_is_all_from_res(task.suppliers, suspects.front(), run);
  };
  if (suspects.size() == 1 && !std::ranges::all_of(doubtful, sent_all)) suspects.clear();
  return suspects;
}

// Blames the sole sender of the bytes, and records them as a failed block: the verdict on it.
correction_verdict judge_failed_bytes(bt_task& task, bt_range bytes) {
  const range units = covering_units(task.layout, bytes);
  const supplier_list suspects = suspects_of(task, bytes);
  range_manager_erase_range(task.suppliers, units);
  return correct_manager_add_error_block(task.corrections, units, suspects);
}

// The sixth failure shows that no source gets it right: every file with bytes in the piece that is still to
// finish ends with that code, rather than fetching the piece for ever.
void judge_failed_piece(bt_task& task, uint32_t piece) {
  if (judge_failed_bytes(task, piece_range(task.layout, piece)) != correction_verdict::hopeless) return;
  for (const bt_file_share& share : file_shares(task.layout, piece_range(task.layout, piece))) {
    const auto found = task.sub_files.find(share.file);
    // A file verified where it lies takes its outcome after this, and has its six tries once it opens.
    if (found == task.sub_files.end() || bfm_is_final(task, share.file) ||
        found->second.status == sub_file_status::FAILED || std::ranges::count(task.checking, share.file) != 0)
      continue;
    bfm_fail_sub_file(task, found->second, BT_ERR_BLOCK_KEEPS_FAILING);
  }
}

void forget_passed_units(bt_task& task, range units) {
  correct_manager_erase_error_block(task.corrections, units);
  range_manager_erase_range(task.suppliers, units);
}

void forget_passed_piece(bt_task& task, uint32_t piece) {
  forget_passed_units(task, covering_units(task.layout, piece_range(task.layout, piece)));
}

}  // namespace

const sha1_digest& bt_task_info_hash(const bt_task& task) {
  return task.magnet ? task.magnet->link.info_hash : tp_get_file_info_hash(task.torrent);
}

range_list bt_units_within(const bt_layout& layout, bt_range bytes) {
  range_list units;
  for (const bt_file_share& share : file_shares(layout, bytes)) {
    const bt_file_entry& entry = layout.files[share.file];
    const uint64_t first = (share.offset_in_file + BT_UNIT_SIZE - 1) / BT_UNIT_SIZE;
    // The file's short last unit is whole when the range reaches the file's end.
    const uint64_t end = share.offset_in_file + share.length == entry.size
                             ? entry.unit_count
                             : (share.offset_in_file + share.length) / BT_UNIT_SIZE;
    const auto own = sub_file_range::between(static_cast<uint32_t>(first), static_cast<uint32_t>(end));
    units.add(sub_file_to_padded(layout, share.file, own));
  }
  // Each run's bytes lie inside the range it came from.
  DRAVEX_ASSERT(std::ranges::all_of(units, [&](range run) {
    const std::optional<bt_range> held = padded_to_bytes(layout, run);
    return held && held->position >= bytes.position && held->end() <= bytes.end();
  }));
  return units;
}

dispatcher_data_interface bdm_dispatcher_interface(bt_task& task) {
  return {
      .get_file_size = [&task] { return task.magnet ? 0 : padded_size(task.layout); },
      .get_uncomplete_range = [&task] { return uncomplete_ranges(task); },
      .get_priority_range = [&task] { return priority_ranges(task); },
      .get_error_range_block_list = [&task] { return &task.corrections.error_blocks; },
      .is_vod_mode = [&task] { return task.playback.on; },
  };
}

pipe_function_table bdm_pipe_functions(bt_task& task) {
  return {
      .get_file_size = [&task] { return task.layout.total_size; },
      .get_data_buffer = file_info_get_data_buffer,
      .put_data =
          [&task](data_pipe& pipe, range_data_buffer piece) {
            put_data(task, *pipe.source, std::move(piece));
            return SUCCESS;
          },
      .notify_dispatch_data_finish = [&task](data_pipe& pipe) { ds_dispatch_at_pipe(task.dispatch, pipe); },
  };
}

void bdm_can_abandon_resource(bt_task& task, resource& abandoned) {
  correct_manager_erase_abandon_res(task.corrections, abandoned);
  range_manager_erase_resource(task.suppliers, abandoned);
}

void bdm_notify_start_file(bt_task& task, bt_sub_file& opened) {
  opened.window = 0;
  cm_update_pipe_can_download_range(task.connections);
}

range_list bdm_missing_units(const bt_task& task, const bt_sub_file& open, range units) {
  range_list missing{units};
  for (const range held : open.file->receiver.received)
    missing.remove(sub_file_to_padded(task.layout, open.index, of_file_info(held)));
  return range_list_without(std::move(missing), open.boundary_copies);
}

range_list bt_units_touched(const bt_layout& layout, bt_range bytes) {
  range_list units;
  for (const bt_file_share& share : file_shares(layout, bytes))
    units.add(sub_file_to_padded(layout, share.file, units_in_file(layout, share.file, bytes)));
  return units;
}

void bdm_unverify(bt_task& task, const range_list& units) {
  const uint32_t length = task.layout.piece_length;
  for (const range run : units) {
    const std::optional<bt_range> bytes = padded_to_bytes(task.layout, run);
    if (!bytes || bytes->length == 0) continue;
    for (uint64_t piece = bytes->position / length; piece <= (bytes->end() - 1) / length; ++piece)
      task.verified_pieces[piece] = false;
  }
}

bool bdm_take_verdicts(bt_task& task, const verify_job& job, range_list dropped) {
  bool all_passed = true;
  for (size_t at = 0; at < job.pieces.size(); ++at) {
    if (job.verdicts[at] != piece_verdict::failed) continue;
    judge_failed_piece(task, job.pieces[at].piece);
    const bt_range bytes = piece_range(task.layout, job.pieces[at].piece);
    for (const bt_file_share& share : file_shares(task.layout, bytes)) {
      const range units =
          sub_file_to_padded(task.layout, share.file, units_in_file(task.layout, share.file, bytes));
      bbf_forget(task, units);  // fetched again
      if (!task.sub_files.contains(share.file)) task.doubted_files.insert(share.file);
      // A finished file's bytes stay: its pieces passed on them.
      if (!bfm_is_final(task, share.file)) dropped.add(units);
    }
  }
  bdm_unverify(task, dropped);
  for (size_t at = 0; at < job.pieces.size(); ++at) {
    const uint32_t piece = job.pieces[at].piece;
    if (job.verdicts[at] != piece_verdict::passed ||
        !get_range_list_overlap_list(dropped, bt_units_touched(task.layout, piece_range(task.layout, piece)))
             .empty()) {
      all_passed = false;
      continue;
    }
    task.verified_pieces[piece] = true;
    forget_passed_piece(task, piece);
    cm_notify_have_piece(task.connections, piece);
  }
  return all_passed;
}

void bdm_notify_sub_file_range_check_finished(bt_task& task, uint32_t index, sub_file_range units,
                                              bool passed) {
  const range padded = sub_file_to_padded(task.layout, index, units);
  const std::optional<bt_range> bytes = padded_to_bytes(task.layout, padded);
  if (!bytes || bytes->length == 0) return;
  if (passed) return forget_passed_units(task, covering_units(task.layout, *bytes));
  // The file has dropped the block, which makes it needed again; no piece stands on its bytes meanwhile.
  bdm_unverify(task, range_list{padded});
  if (judge_failed_bytes(task, *bytes) != correction_verdict::hopeless) return;
  bt_sub_file& sub_file = task.sub_files.at(index);
  // A media file may keep a few damaged blocks rather than fail.
  if (sub_file.file && file_info_add_no_need_check_range(*sub_file.file, for_file_info(units))) return;
  bfm_fail_sub_file(task, sub_file, BT_ERR_BLOCK_KEEPS_FAILING);
}

}  // namespace dravex
