// What the modes of a dispatch pass share: pipe classes, the download map, handing over.
#include "core/dispatcher/dispatch_pass.h"

#include <algorithm>
#include <utility>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/pipe_interface.h"

namespace dravex {
namespace {

constexpr int32_t SILENT_PIPE_MS = 15000;

bool can_download(const data_pipe& pipe, range units) {
  // An empty can_download sets no limit. Otherwise every one of the units has to lie within it.
  return pipe.can_download.empty() || range_list_is_include(pipe.can_download, units);
}

// A peer that is not ready for any range at once belongs to no class.
void enqueue(pipe_classes& classes, data_pipe& pipe, pipe_group group) {
  if (pipe.any_range && pipe.transfer) {
    (group == pipe_group::server ? classes.server : classes.peer).push_back(&pipe);
  } else if (group == pipe_group::server) {
    (pipe.any_range ? classes.no_transfer : classes.no_range).push_back(&pipe);
  }
}

head_relevance relevance_of(const dispatch_pass& pass, const data_pipe& pipe) {
  if (pipe.download_range.empty()) return head_relevance::absent;
  // A source without ranges reaches what is needed only by way of what is not. Stopping it would make it
  // start over.
  const bool is_on_its_way = !pipe.any_range && !pass.needed.empty();
  if (is_on_its_way || !pipe.check_range.empty()) return head_relevance::reaches_beyond;
  return range_list_is_head_relevant(pass.needed, pipe.download_range);
}

// Every pipe of the task's connect managers.
template <typename Visit>
void for_each_pipe(const dispatcher& ds, Visit&& visit) {
  for (const connect_manager* cm : cm_get_connect_manager_list(*ds.manager)) {
    for (const pipe_list* pipes : {&cm->servers.working, &cm->servers.connecting, &cm->peers.working,
                                   &cm->peers.connecting, &cm->cdn.pipes}) {
      for (const pipe_ptr& pipe : *pipes) visit(*pipe);
    }
  }
}

void add_claimed(range_list& claimed, const data_pipe& pipe, range whole_file) {
  // A failed pipe claims nothing, so its units are open to others.
  if (pipe.state == pipe_state::failure) return;
  claimed.add(pipe.download_range);
  for (const range run : pipe.uncompleted) {
    // A run that passes the end of the file is left out whole, not cut: with 100 units, a run from
    // 90 to 110 adds nothing.
    if (run.end() <= whole_file.end()) claimed.add(run);
  }
}

// A pipe that waits for its connection has its range all the same: no other pipe is to take it meanwhile.
void enter_waiting_pipe(dispatch_pass& pass, const data_pipe& pipe) {
  range_list claimed;
  add_claimed(claimed, pipe, pass.whole_file);
  // Without this return, front() below would be called on an empty list.
  if (claimed.empty()) return;
  range_list_add_range_list(pass.downloading, claimed);
  dispatch_item& start = pass.map[claimed.front().index];
  start.has_pipe = true;
  // The start of a claimed range counts as an end mark, just as the end of a needed range does in
  // ds_build_uncomplete_map.
  ++start.end_marks;
}

bool is_silent(const dispatch_pass& pass, const data_pipe& pipe) {
  // Until the pass has a time and the pipe has had data, it cannot be silent. The signed
  // difference turns a data time slightly later than now into a small negative number, not a huge
  // wait.
  return pass.now && pipe.last_data_time != NO_TIME &&
         static_cast<int32_t>(*pass.now - pipe.last_data_time) > SILENT_PIPE_MS;
}

void enter_busy_pipe(dispatch_pass& pass, data_pipe& pipe, pipe_group group, head_relevance relevance) {
  const range fetching = pipe.download_range;
  pipe.dispatch_mark = false;
  enqueue(pass.busy, pipe, group);

  // A fetch inside check_range is a correction, and the whole check_range is recorded as such,
  // apart from the ordinary downloads. A fetch outside it means that the check_range is stale, so
  // it is dropped.
  const bool is_correcting = pipe.check_range.contains(fetching);
  if (is_correcting) {
    pass.correcting.add(pipe.check_range);
  } else {
    pipe.check_range = {};
    pass.downloading.add(fetching);
  }

  // A pipe without ranges leaves only its units in the lists above and puts no entry in the map.
  if (!pipe.any_range) return;
  dispatch_item& start = pass.map[fetching.index];
  start.has_pipe = true;
  ++start.end_marks;
  // The pipe's later runs are given up, so only the current fetch stays claimed, and no end entry
  // is made for it.
  if (relevance == head_relevance::ends_within) {
    pipe.uncompleted.clear();
    return;
  }
  // The whole request is the pipe's, not only the unit at hand.
  if (!is_correcting) add_claimed(pass.downloading, pipe, pass.whole_file);
  // A fetch of units 40 to 50 has its start entry at 40 and this one at 50, where the pipe is
  // listed as ending.
  dispatch_item& end = pass.map[fetching.end()];
  end.has_pipe = true;
  end.ending.push_back(&pipe);
}

void enter_idle_pipe(dispatch_pass& pass, data_pipe& pipe, pipe_group group) {
  // The mark remembers that the pipe still has a range it was fetching. The next hand-over passes
  // it on once, in ds_assigned_range_to_pipe.
  pipe.dispatch_mark = !pipe.download_range.empty();
  pipe.uncompleted.clear();
  pipe.check_range = {};

  const pipe_kind& kind = kind_of(pipe.type);
  if (pipe.dispatch_mark && kind.cancels_at_once) {
    // The old range is cancelled right here, so the mark must not be passed on again. The pipe
    // joins no queue in this pass.
    pipe.dispatch_mark = false;
    ignore_result(kind.change_ranges(pipe, {}, true));
  } else if (range_list_is_contained(pipe.can_download, pass.needed)) {
    enqueue(pass.idle, pipe, group);
  } else {
    pass.partial.push_back(&pipe);
  }
}

}  // namespace

void ds_forget_dispatched(dispatcher& ds) {
  ds.dispatched.clear();
  ds.twice_dispatched.clear();
  ds.head_index.reset();
  ds.vod = {};
}

namespace {

dispatch_pass begin_pass(dispatcher& ds, needed_ranges needed) {
  ds_forget_dispatched(ds);
  // The ranges are moved out first, which leaves missing_after untouched for the last field.
  return {.whole_file = {0, compute_unit_num(ds.data.get_file_size())},
          .needed = std::move(needed.ranges),
          .missing_after = needed.missing_after};
}

needed_ranges needed_of(const dispatcher& ds, const range_list* claimed) {
  needed_ranges priority = ds.data.get_priority_range ? ds.data.get_priority_range() : needed_ranges{};
  // Priority ranges win outright: the claimed units are not consulted, and the other fields keep
  // their defaults.
  if (!priority.ranges.empty()) return {.ranges = std::move(priority.ranges)};
  needed_ranges missing = claimed && ds.data.get_uncomplete_range_ahead
                              ? ds.data.get_uncomplete_range_ahead(*claimed)
                              : ds.data.get_uncomplete_range();
  // A priority answer without ranges can still ask for a redispatch, and that request must survive
  // the switch to the missing ranges.
  missing.redispatch |= priority.redispatch;
  return missing;
}

}  // namespace

dispatch_pass ds_begin_pass(dispatcher& ds) {
  return begin_pass(ds, ds_get_needed_ranges(ds));
}

dispatch_pass ds_begin_pass(dispatcher& ds, const range_list& claimed) {
  return begin_pass(ds, ds_get_needed_ranges(ds, claimed));
}

needed_ranges ds_get_needed_ranges(const dispatcher& ds) {
  return needed_of(ds, nullptr);
}

needed_ranges ds_get_needed_ranges(const dispatcher& ds, const range_list& claimed) {
  return needed_of(ds, &claimed);
}

range_list ds_get_claimed_ranges(const dispatcher& ds, const data_pipe* except) {
  const range whole_file{0, compute_unit_num(ds.data.get_file_size())};
  range_list claimed;
  for_each_pipe(ds, [&](const data_pipe& pipe) {
    // With a null `except`, no pipe is left out.
    if (&pipe != except) add_claimed(claimed, pipe, whole_file);
  });
  return claimed;
}

uint32_t ds_count_range_pipes(const dispatcher& ds) {
  uint32_t pipes = 0;
  for_each_pipe(ds,
                [&](const data_pipe& pipe) { pipes += pipe.any_range && pipe.state != pipe_state::failure; });
  return pipes;
}

uint32_t ds_claimed_end(const data_pipe& pipe) {
  return pipe.uncompleted.empty() ? 0 : pipe.uncompleted.back().end();
}

bool ds_another_pipe_may_correct(const dispatcher& ds, const error_block& block) {
  if (block.state == error_block_state::cannot_correct) return false;
  if (block.state == error_block_state::origin_suspected) return true;  // the origin's own pipe, or none
  bool found = false;
  for_each_pipe(ds, [&](const data_pipe& pipe) {
    // One live pipe from a source outside the suppliers is enough. If A and B supplied the block,
    // pipes from A and B give false, and one more from C gives true.
    found = found || (pipe.state != pipe_state::failure &&
                      std::ranges::find(block.suppliers, pipe.source) == block.suppliers.end());
  });
  return found;
}

error_block_list* ds_get_error_blocks(const dispatcher& ds) {
  const auto& get = ds.data.get_error_range_block_list;
  error_block_list* const blocks = get ? get() : nullptr;
  // A missing callback, a null list and an empty list all come out as null, so callers need a
  // single test.
  return blocks && !blocks->empty() ? blocks : nullptr;
}

bool ds_dispatch_pipe_is_origin(const dispatcher& ds, const data_pipe& pipe) {
  return ds.data.is_origin_resource && ds.data.is_origin_resource(*pipe.source);
}

// Sorts one pipe into the pass. A silent pipe is entered nowhere, neither in a queue nor among the
// downloads, so its units count as free. Relevance is worked out first, because entering the pipe
// may clear the check_range it depends on.
void ds_classify_pipe(dispatch_pass& pass, data_pipe& pipe, pipe_group group) {
  if (pipe.state != pipe_state::downloading) {
    enter_waiting_pipe(pass, pipe);
    return;
  }
  const head_relevance relevance = relevance_of(pass, pipe);
  if (relevance == head_relevance::absent || !can_download(pipe, pipe.download_range)) {
    enter_idle_pipe(pass, pipe, group);
  } else if (!is_silent(pass, pipe)) {
    enter_busy_pipe(pass, pipe, group, relevance);
  }
}

void ds_build_uncomplete_map(dispatch_pass& pass) {
  // Marks at the same unit add up: a needed range ending at 50 and a pipe starting at 50 make two.
  for (const range units : pass.needed) ++pass.map[units.end()].end_marks;
}

uint32_t ds_next_map_unit(const dispatch_pass& pass, download_map::const_iterator item) {
  // The item must not be the map's end, since it is advanced before the test. With entries at 40
  // and 50 in a file of 100 units, the answers are 50 and 100.
  return ++item == pass.map.end() ? pass.whole_file.end() : item->first;
}

bool ds_assigned_range_to_pipe(data_pipe& pipe, range units) {
  // Nothing to hand over counts as success, and the pipe keeps its mark.
  if (units.empty()) return true;
  if (!can_download(pipe, units)) return false;
  // The exchange clears the mark as it is passed, so it reaches the pipe only once. True means
  // that the units were allowed, not that the change succeeded, as its result is ignored.
  ignore_result(pi_pipe_change_range(pipe, units, std::exchange(pipe.dispatch_mark, false)));
  return true;
}

bool ds_continue_correction(data_pipe& pipe) {
  // With a check_range of 30 to 70 and a fetch of 40 to 50, the rest is 50 to 70.
  const range rest = range::between(pipe.download_range.end(), pipe.check_range.end());
  if (!rest.empty() && ds_assigned_range_to_pipe(pipe, rest)) return true;
  // Once nothing is left or the pipe may not take it, the correction is over for this pipe.
  pipe.check_range = {};
  return false;
}

bool ds_assign_to_idle_pipe(dispatch_pass& pass, range units) {
  for (pipe_queue* pipes : {&pass.idle.server, &pass.idle.peer, &pass.idle.no_transfer}) {
    while (!pipes->empty()) {
      data_pipe& pipe = *pipes->front();
      // Removed before the attempt, so a pipe that refuses these units is not tried again in this
      // pass, even for others.
      pipes->pop_front();
      if (ds_assigned_range_to_pipe(pipe, units)) return true;
    }
  }
  return false;
}

bool ds_assign_whole_file(const dispatch_pass& pass) {
  if (pass.idle.no_range.empty()) return false;
  data_pipe& pipe = *pass.idle.no_range.front();
  // The pipe stays at the front of its queue, so a repeated call meets it again. Runs it still has
  // to complete then count as the file being in hand, and it is not asked anew.
  const bool has_it_already = !pipe.uncompleted.empty();
  return has_it_already || ds_assigned_range_to_pipe(pipe, pass.whole_file);
}

}  // namespace dravex
