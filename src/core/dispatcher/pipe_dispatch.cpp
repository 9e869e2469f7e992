// Chooses one range for a pipe that has run out of work, without waiting for the next pass.
#include <utility>

#include "core/dispatcher/dispatch_pass.h"
#include "platform/os/random.h"

namespace dravex {

range_list ds_get_assignable_ranges(dispatcher& ds) {
  needed_ranges needed = ds_get_needed_ranges(ds);
  if (needed.redispatch) {
    ds_start_dispatcher_immediate(ds);
    ds.head_index.reset();
  }
  const error_block_list* const blocks = ds_get_error_blocks(ds);
  if (blocks && !needed.ranges.empty()) {
    range_list_delete_range_list(needed.ranges, get_error_block_range_list(*blocks));
    if (needed.ranges.empty()) ds_start_dispatcher_immediate(ds);
  }
  return std::move(needed.ranges);
}

bool ds_continue_transfer(data_pipe& pipe, const range_list& needed) {
  const uint32_t end = pipe.download_range.end();
  const range next = range_list_get_lasted_node(needed, end);
  return !next.empty() && next.index - end <= 1 &&
         ds_assigned_range_to_pipe(pipe, range::between(end, next.end()));
}

namespace {

bool assign_head_range(dispatcher& ds, data_pipe& pipe, range head) {
  const range units = range_list_get_first_overlap_range(pipe.can_download, head);
  if (units.empty() || units.index != head.index || !ds_assigned_range_to_pipe(pipe, units)) return false;
  ds.head_index = head.index;
  return true;
}

// Everything is being fetched already. Whichever copy of the unit arrives first is kept.
void duplicate_one_unit(const dispatcher& ds, data_pipe& pipe, range_list available) {
  range_list_delete_range_list(available, ds.twice_dispatched);
  const range run = range_list_get_rand_node(available);
  if (!run.empty()) ds_assigned_range_to_pipe(pipe, {run.index + ka_rand() % run.num, 1});
}

void assign_best_range(dispatcher& ds, data_pipe& pipe, const range_list& needed) {
  const range_list available = get_range_list_overlap_list(pipe.can_download, needed);
  range_list untouched = available;
  range_list_delete_range_list(untouched, ds.dispatched);
  if (untouched.empty()) {
    duplicate_one_unit(ds, pipe, available);
    return;
  }
  const range units = second_half(range_list_get_max_node(untouched));
  if (ds_assigned_range_to_pipe(pipe, units)) ds.dispatched.add({units.index, 1});
}

}  // namespace

void ds_dispatch_at_pipe(dispatcher& ds, data_pipe& pipe) {
  if (ds.data.get_file_size() == 0 || pipe.state == pipe_state::failure || !pipe.any_range) return;
  if (ds_dispatch_at_pipe_vod(ds, pipe)) return;
  const range_list needed = ds_get_assignable_ranges(ds);
  if (needed.empty()) return;
  range_list_adjust(ds.dispatched, needed);
  range_list_adjust(ds.twice_dispatched, needed);
  range_list_add_range_list(ds.dispatched, ds.twice_dispatched);

  if (!pipe.download_range.empty() && (pipe.transfer || ds_continue_transfer(pipe, needed))) return;
  if (!ds.head_index && assign_head_range(ds, pipe, needed.front())) return;
  assign_best_range(ds, pipe, needed);
}

}  // namespace dravex
