// Chooses one range for a pipe that has run out of work, without waiting for the next pass.
#include <algorithm>
#include <utility>

#include "core/dispatcher/dispatch_pass.h"
#include "platform/os/random.h"

namespace dravex {
namespace {

// Below this (2 MiB) a share costs more in requests than it gains in pipes finishing together.
constexpr uint32_t MIN_SHARE_UNITS = 32;

needed_ranges assignable_of(dispatcher& ds, needed_ranges needed) {
  if (needed.redispatch) {
    ds_start_dispatcher_immediate(ds);
    ds.head_index.reset();
  }
  const error_block_list* const blocks = ds_get_error_blocks(ds);
  if (blocks && !needed.ranges.empty()) {
    // A block is kept for the pass, which gives it to a pipe that did not supply it. When only its
    // suppliers are left, whichever asks takes it, or it would wait for a pipe that never comes.
    for (const error_block& block : *blocks) {
      if (ds_another_pipe_may_correct(ds, block)) needed.ranges.remove(block.units);
    }
    if (needed.ranges.empty()) ds_start_dispatcher_immediate(ds);
  }
  return needed;
}

}  // namespace

range_list ds_get_assignable_ranges(dispatcher& ds) {
  return assignable_of(ds, ds_get_needed_ranges(ds)).ranges;
}

needed_ranges ds_get_assignable_ranges(dispatcher& ds, const range_list& claimed) {
  return assignable_of(ds, ds_get_needed_ranges(ds, claimed));
}

bool ds_continue_transfer(data_pipe& pipe, const range_list& needed) {
  const uint32_t end = pipe.download_range.end();
  const range next = range_list_get_lasted_node(needed, end);
  return !next.empty() && next.index - end <= 1 &&
         ds_assigned_range_to_pipe(pipe, range::between(end, next.end()));
}

namespace {

// Only once all that is missing has been handed out: then one unit is fetched twice, and whichever copy
// arrives first is kept. A pipe that serves everything doubles a range whose first unit has not come yet.
void duplicate_one_unit(const dispatcher& ds, data_pipe& pipe, const range_list& needed,
                        const range_list& available) {
  range_list candidates = range_list_is_contained(pipe.can_download, needed) ? ds.dispatched : available;
  range_list_delete_range_list(candidates, ds.twice_dispatched);
  const range run = range_list_get_rand_node(candidates);
  if (!run.empty()) ds_assigned_range_to_pipe(pipe, {run.index + ka_rand() % run.num, 1});
}

// At most `count` of the first units that nobody claims. A run that stops where the owner's stretch stops
// goes on into the next stretch, rather than leave a remnant to a request of its own.
range first_unclaimed(const dispatcher& ds, const data_pipe& pipe, const needed_ranges& needed,
                      const range_list& claimed, uint32_t count) {
  const auto unclaimed_of = [&](const range_list& ranges) {
    return range_list_without(get_range_list_overlap_list(pipe.can_download, ranges), claimed);
  };
  range run = unclaimed_of(needed.ranges).front();
  if (run.num < count && needed.missing_after > 0 && run.end() == needed.ranges.back().end()) {
    range_list taken = claimed;
    taken.add(run);
    const range_list further = unclaimed_of(ds_get_needed_ranges(ds, taken).ranges);
    if (const auto joined = further.first_reaching(run.index); joined != further.end()) run = *joined;
  }
  return {run.index, std::min(run.num, count)};
}

// The pipe's part of all the work left, its own and the others', so that the pipes finish together without
// the requests shrinking towards the end.
void assign_best_range(dispatcher& ds, data_pipe& pipe, const needed_ranges& needed,
                       const range_list& claimed) {
  const range_list available = get_range_list_overlap_list(pipe.can_download, needed.ranges);
  const range_list unclaimed = range_list_without(available, claimed);
  if (unclaimed.empty()) {
    if (needed.missing_after == 0) duplicate_one_unit(ds, pipe, needed.ranges, available);
    return;
  }
  // Nobody has the head yet: it goes first, and whole.
  const bool is_head = !ds.head_index && unclaimed.front().index == needed.ranges.front().index;
  const uint32_t left = range_list_get_total_num(unclaimed);
  const uint64_t work = uint64_t{left} + needed.missing_after +
                        range_list_get_total_num(get_range_list_overlap_list(claimed, needed.ranges));
  const uint64_t pipes = std::max(1U, ds_count_range_pipes(ds));
  uint32_t count = is_head ? MAX_SHARE_UNITS
                           : static_cast<uint32_t>(std::clamp<uint64_t>((work + pipes - 1) / pipes,
                                                                        MIN_SHARE_UNITS, MAX_SHARE_UNITS));
  // A remnant too small to be worth a request of its own goes with this one.
  if (needed.missing_after == 0 && left - std::min(left, count) < MIN_SHARE_UNITS) count = left;
  const range units = first_unclaimed(ds, pipe, needed, claimed, count);
  if (!ds_assigned_range_to_pipe(pipe, units)) return;
  ds.dispatched.add({units.index, 1});
  if (is_head) ds.head_index = units.index;
}

}  // namespace

void ds_dispatch_at_pipe(dispatcher& ds, data_pipe& pipe) {
  if (ds.data.get_file_size() == 0 || pipe.state == pipe_state::failure || !pipe.any_range) return;
  if (ds_dispatch_at_pipe_vod(ds, pipe)) return;
  // What another pipe has been told to fetch is not handed out again before the end.
  range_list claimed = ds_get_claimed_ranges(ds, &pipe);
  range_list_add_range_list(claimed, ds.dispatched);
  const needed_ranges needed = ds_get_assignable_ranges(ds, claimed);
  if (needed.ranges.empty()) return;
  range_list_adjust(ds.dispatched, needed.ranges);
  range_list_adjust(ds.twice_dispatched, needed.ranges);
  range_list_add_range_list(ds.dispatched, ds.twice_dispatched);

  if (!pipe.download_range.empty() &&
      (pipe.transfer || ds_continue_transfer(pipe, range_list_without(needed.ranges, claimed)))) {
    return;
  }
  assign_best_range(ds, pipe, needed, claimed);
}

}  // namespace dravex
