// The pass of a task that trusts only its origin, because another source has disagreed with it.
#include <algorithm>

#include "core/connect_manager/connect_manager.h"
#include "core/dispatcher/dispatch_pass.h"

namespace dravex {
namespace {

void fill_with_idle_pipes(dispatch_pass& pass, range gap, uint32_t chunk) {
  for (uint32_t cursor = gap.index; cursor < gap.end();) {
    const range units = next_chunk(cursor, chunk, gap.end());
    if (!ds_assign_to_idle_pipe(pass, units)) return;
    cursor = units.end();
  }
}

// The pipes that run out at the start of the gap come first.
void fill_gap(dispatch_pass& pass, const std::vector<data_pipe*>& ending, range gap, uint32_t chunk) {
  uint32_t cursor = gap.index;
  for (data_pipe* pipe : ending) {
    const range units = next_chunk(cursor, chunk, gap.end());
    if (ds_assigned_range_to_pipe(*pipe, units)) cursor += units.num;
  }
  fill_with_idle_pipes(pass, range::between(cursor, gap.end()), chunk);
}

}  // namespace

void ds_dispatch_at_origin_res(dispatcher& ds) {
  dispatch_pass pass = ds_begin_pass(ds);
  if (pass.needed.empty()) return;
  ds_build_uncomplete_map(pass);
  for (const pipe_list* pipes : {&ds.manager->servers.working, &ds.manager->servers.connecting}) {
    for (const pipe_ptr& pipe : *pipes) {
      if (ds_dispatch_pipe_is_origin(ds, *pipe)) ds_classify_pipe(pass, *pipe, pipe_group::server);
    }
  }

  if (pass.busy.no_range.empty() && ds_assign_whole_file(pass)) return;
  const uint32_t range_pipes = pass.busy.serving_ranges() + pass.idle.serving_ranges();
  if (range_pipes == 0) return;
  const uint32_t chunk = std::max(1U, range_list_get_total_num(pass.needed) / range_pipes);

  // Gaps are found behind busy pipes. With none, the download would never get going again.
  if (pass.busy.serving_ranges() == 0) {
    for (const range run : pass.needed) fill_with_idle_pipes(pass, run, chunk);
  }
  for (auto place = pass.map.cbegin(); place != pass.map.cend(); ++place) {
    const auto& [unit, item] = *place;
    if (item.end_marks == 0)
      fill_gap(pass, item.ending, range::between(unit, ds_next_map_unit(pass, place)), chunk);
  }
  // Origin pipes left over double the work of others only at the end of the file.
  if (pass.missing_after > 0) return;
  for (const range units : pass.downloading) {
    if (!ds_assign_to_idle_pipe(pass, units)) return;
  }
}

}  // namespace dravex
