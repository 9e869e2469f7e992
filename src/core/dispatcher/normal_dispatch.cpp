// The pass over all sources. Busy pipes go on where they are, idle ones share what nobody fetches, and at
// the end of the file any that are left double the work of others, so that one slow source cannot hold it up.
#include <algorithm>

#include "core/connect_manager/connect_manager.h"
#include "core/dispatcher/dispatch_pass.h"

namespace dravex {
namespace {

struct normal_pass : dispatch_pass {
  dispatcher& ds;
  range_list missing;  // what was needed before it was shared out
  std::optional<uint32_t> first_needed;
  uint32_t chunk = 1;
};

void classify_pipes(normal_pass& pass) {
  for (const connect_manager* cm : cm_get_connect_manager_list(*pass.ds.manager)) {
    for (const pipe_list* pipes : {&cm->servers.working, &cm->servers.connecting}) {
      for (const pipe_ptr& pipe : *pipes) ds_classify_pipe(pass, *pipe, pipe_group::server);
    }
    for (const pipe_list* pipes : {&cm->peers.working, &cm->peers.connecting, &cm->cdn.pipes}) {
      for (const pipe_ptr& pipe : *pipes) ds_classify_pipe(pass, *pipe, pipe_group::peer);
    }
  }
}

void record_start(normal_pass& pass, uint32_t unit) {
  pass.ds.dispatched.add({unit, 1});
  if (unit == pass.first_needed) pass.ds.head_index = unit;
}

void serve_partial_pipes(normal_pass& pass) {
  for (data_pipe* pipe : pass.partial) {
    const range_list unclaimed =
        range_list_without(get_range_list_overlap_list(pipe->can_download, pass.needed), pass.downloading);
    const range units = second_half(range_list_get_max_node(unclaimed));
    if (units.empty() || !ds_assigned_range_to_pipe(*pipe, units)) continue;
    pass.downloading.add(units);
    record_start(pass, units.index);
  }
}

// Pipes that have shown no speed are served last.
void adjust_pipe_list(pipe_queue& pipes) {
  if (pipes.empty()) return;
  const auto last = std::prev(pipes.end());
  const auto standing =
      std::stable_partition(pipes.begin(), last, [](const data_pipe* pipe) { return pipe->speed != 0; });
  std::rotate(standing, last, pipes.end());
}

// How far a busy pipe goes on from the cursor. One that has more to fetch keeps what it was told, so that its
// request stands. One whose response runs to the end of the file goes on through the gap while other pipes
// can start further on: cutting it short would waste what is under way.
uint32_t continuation_of(const normal_pass& pass, const data_pipe& pipe, uint32_t cursor) {
  const uint32_t end = ds_claimed_end(pipe);
  if (end > pass.whole_file.end())
    return pass.missing_after > 0 ? pass.whole_file.end() - cursor : pass.chunk;
  return end > cursor ? end - cursor : pass.chunk;
}

// Shares the gap behind the unit where the pipes run out.
void continue_pipes(normal_pass& pass, const std::vector<data_pipe*>& pipes, range gap) {
  uint32_t cursor = gap.index;
  for (data_pipe* pipe : pipes) {
    if (ds_continue_correction(*pipe)) {
      cursor = pipe->check_range.end();
      continue;
    }
    const range units = next_chunk(cursor, continuation_of(pass, *pipe, cursor), gap.end());
    if (units.empty()) continue;
    const bool accepted = ds_assigned_range_to_pipe(*pipe, units);
    if (accepted) pass.downloading.add(units);
    if (accepted || units.end() == gap.end()) cursor = units.end();
  }
}

void walk_download_map(normal_pass& pass) {
  ds_walk_download_map(
      pass, pass.ds,
      [&](const std::vector<data_pipe*>& pipes, range gap) { continue_pipes(pass, pipes, gap); },
      [&](uint32_t unit) { record_start(pass, unit); });
}

// Answers the size of the first chunk that found no pipe, or 0.
uint32_t assign_chunks(normal_pass& pass) {
  range_list_delete_range_list(pass.needed, pass.downloading);
  for (const range run : pass.needed) {
    for (uint32_t cursor = run.index; cursor < run.end();) {
      const range units = next_chunk(cursor, pass.chunk, run.end());
      if (!ds_assign_to_idle_pipe(pass, units)) return units.num;
      pass.downloading.add(units);
      record_start(pass, units.index);
      cursor = units.end();
    }
  }
  return 0;
}

// The busy servers that were to fetch the units stop short of them: a response cut in its middle wastes only
// what is on its way, and one that brought them as well would waste them all. Peers keep their requests.
void hand_over(normal_pass& pass, range units) {
  for (pipe_queue* pipes : {&pass.busy.server, &pass.busy.no_transfer}) {
    for (data_pipe* pipe : *pipes) pipe->uncompleted.remove(units);
  }
}

void duplicate_work(normal_pass& pass) {
  range_list& dispatched = pass.ds.dispatched;
  // A slow pipe's request may hold units that another copy has brought already.
  range_list in_progress = get_range_list_overlap_list(pass.downloading, pass.missing);
  range_list_delete_range_list(in_progress, dispatched);
  if (in_progress.empty()) {
    range_list_delete_range_list(dispatched, pass.ds.twice_dispatched);
    in_progress = dispatched;
  }

  const uint32_t pipes = range_list_get_total_num(dispatched) + pass.idle.serving_ranges();
  const uint32_t chunk = std::max(1U, range_list_get_total_num(in_progress) / pipes);
  for (const range run : in_progress) {
    // The pipe that is on the run keeps its first chunk. The others take theirs from the run's end, so that
    // it only stops early and need not ask again for what lies behind them.
    const uint32_t kept = run.num > chunk ? run.index + chunk : run.index;
    for (uint32_t end = run.end(); end > kept;) {
      const range units = range::between(std::max(kept, end - std::min(end, chunk)), end);
      if (!ds_assign_to_idle_pipe(pass, units)) return;
      dispatched.add({units.index, 1});
      hand_over(pass, units);
      end = units.index;
    }
  }
}

// Pipes left over start on what lies behind the need rather than double the work of others.
uint32_t assign_chunks_ahead(normal_pass& pass) {
  for (;;) {
    const uint32_t unserved = assign_chunks(pass);
    if (unserved != 0 || pass.idle.serving_ranges() == 0 || pass.missing_after == 0) return unserved;
    needed_ranges more = ds_get_needed_ranges(pass.ds, pass.downloading);
    if (range_list_without(more.ranges, pass.downloading).empty()) return 0;
    pass.needed = std::move(more.ranges);
    pass.missing_after = more.missing_after;
  }
}

void assign_needed_ranges(normal_pass& pass) {
  pass.first_needed = pass.needed.front().index;
  serve_partial_pipes(pass);

  const uint32_t total = range_list_get_total_num(pass.needed);
  const uint32_t range_pipes = pass.busy.serving_ranges() + pass.idle.serving_ranges();
  if (pass.busy.no_range.empty() && range_pipes < ENOUGH_RANGE_PIPES) ds_assign_whole_file(pass);
  if (range_pipes == 0) return;

  for (pipe_queue* pipes : {&pass.idle.server, &pass.idle.peer, &pass.idle.no_transfer})
    adjust_pipe_list(*pipes);
  ds_build_uncomplete_map(pass);
  // A share of all the work left in the file, not only of the stretch in view: otherwise each stretch would
  // be cut into as many requests as there are pipes.
  pass.chunk = static_cast<uint32_t>(
      std::clamp<uint64_t>((uint64_t{total} + pass.missing_after) / range_pipes, 1, MAX_SHARE_UNITS));
  walk_download_map(pass);
  const uint32_t unserved = assign_chunks_ahead(pass);
  if (uint64_t{unserved} * 2 > total) ds_assign_whole_file(pass);
}

}  // namespace

void ds_dispatch_at_muti_res(dispatcher& ds) {
  if (ds_dispatch_at_muti_res_vod(ds)) return;
  normal_pass pass{ds_begin_pass(ds, ds_get_claimed_ranges(ds)), ds};
  classify_pipes(pass);
  if (pass.needed.empty()) return;

  if (error_block_list* blocks = ds_get_error_blocks(ds)) ds_dispatch_error_blocks(ds, pass, *blocks);
  pass.missing = pass.needed;
  if (!pass.needed.empty()) assign_needed_ranges(pass);
  if (pass.idle.serving_ranges() > 0 && pass.missing_after == 0) duplicate_work(pass);
}

}  // namespace dravex
