// The pass and the dispatch of single pipes while a player reads the file. They follow the normal ones, but
// count work in seconds of each pipe's speed, so that no slow pipe sits on a unit that the player needs next.
#include "core/dispatcher/vod_dispatch.h"

#include <algorithm>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/pipe_filter.h"
#include "core/connect_manager/pipe_interface.h"
#include "core/dispatcher/dispatch_pass.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

struct vod_pass : dispatch_pass {
  dispatcher& ds;
  std::optional<uint32_t> first_needed;
  uint32_t chunk = 1;
};

bool is_vod_mode(const dispatcher& ds) {
  return ds.data.is_vod_mode && ds.data.is_vod_mode();
}

range_list priority_ranges(const dispatcher& ds) {
  return ds.data.get_priority_range ? ds.data.get_priority_range().ranges : range_list{};
}

// The first unit of a range handed out, and the head when it is the first that is needed.
void record_first_unit(vod_pass& pass, range units) {
  pass.ds.vod.first_units.add({units.index, 1});
  if (units.index == pass.first_needed && !pass.ds.vod.head_index) {
    pass.ds.vod.head_index = units.index;
    pass.ds.vod.head_time = *pass.now;
  }
}

// A single CDN pipe goes to the first unit that the player waits for, unless it is fetching it already.
void send_cdn_pipes_to_player(vod_pass& pass, const range_list& priority,
                              std::vector<const data_pipe*>& kept) {
  if (priority.empty()) return;
  const uint32_t wanted = priority.front().index;
  for (connect_manager* cm : cm_get_connect_manager_list(*pass.ds.manager)) {
    if (cm->cdn.pipes.size() != 1) continue;
    data_pipe& pipe = *cm->cdn.pipes.front();
    kept.push_back(&pipe);
    const range fetching = pipe.download_range;
    const bool on_it =
        !fetching.empty() &&
        (fetching.index == wanted || (fetching.index + 1 == wanted && pipe.speed >= VOD_STEADY_SPEED));
    if (!on_it) ignore_result(pi_pipe_change_range(pipe, {wanted, 1}, true));
  }
}

void classify_pipes(vod_pass& pass, const std::vector<const data_pipe*>& left_out) {
  const auto classify = [&](const pipe_list& pipes, pipe_group group) {
    for (const pipe_ptr& pipe : pipes)
      if (std::ranges::find(left_out, pipe.get()) == left_out.end()) ds_classify_pipe(pass, *pipe, group);
  };
  for (const connect_manager* cm : cm_get_connect_manager_list(*pass.ds.manager)) {
    classify(cm->servers.working, pipe_group::server);
    classify(cm->servers.connecting, pipe_group::server);
    classify(cm->peers.working, pipe_group::peer);
    classify(cm->peers.connecting, pipe_group::peer);
    classify(cm->cdn.pipes, pipe_group::peer);
  }
}

// The pipes that run out at the start of the gap go on into it, each by what it fetches in ten seconds.
void continue_pipes(vod_pass& pass, const std::vector<data_pipe*>& pipes, range gap) {
  vod_dispatch_state& vod = pass.ds.vod;
  uint32_t cursor = gap.index;
  for (data_pipe* pipe : pipes) {
    if (vod.head_index && pipe->download_range.index == *vod.head_index) vod.head_time = pipe->last_data_time;
    if (ds_continue_correction(*pipe)) {
      cursor = pipe->check_range.end();
      continue;
    }
    if (cursor >= gap.end()) continue;
    const bool closes_gap = cursor + pass.chunk >= gap.end();
    const uint32_t available = closes_gap ? gap.end() - cursor : pass.chunk;
    const int64_t count = int64_t{std::min(available, vod_work_units(pipe->speed))} -
                          range_list_get_total_num(pipe->uncompleted);
    const range units{cursor, count > 0 ? static_cast<uint32_t>(count) : 0};
    if (closes_gap) cursor = gap.end();
    if (units.empty()) continue;
    if (!ds_assigned_range_to_pipe(*pipe, units)) continue;
    pass.downloading.add(units);
    if (!closes_gap) cursor = units.end();
  }
}

void walk_download_map(vod_pass& pass) {
  ds_walk_download_map(
      pass, pass.ds,
      [&](const std::vector<data_pipe*>& pipes, range gap) { continue_pipes(pass, pipes, gap); },
      [&](uint32_t unit) {
        pass.ds.vod.first_units.add({unit, 1});
      });
}

// A pipe whose source lacks some of the file: first what nobody fetches, then the back half of what has no
// pipe at its start, and at last, for a pipe that is not crawling, one unit beside another pipe.
range partial_offer(const vod_pass& pass, const data_pipe& pipe) {
  const range_list overlap = get_range_list_overlap_list(pipe.can_download, pass.needed);
  const range_list untouched = range_list_without(overlap, pass.downloading);
  if (!untouched.empty()) {
    const range first = untouched.front();
    return {first.index, std::min(first.num, vod_capped(pass.chunk, pipe.speed))};
  }
  const range_list unstarted = range_list_without(overlap, pass.ds.vod.first_units);
  if (!unstarted.empty()) {
    const range back = second_half(unstarted.front());
    return {back.index, std::min(back.num, vod_capped(back.num, pipe.speed))};
  }
  if (overlap.empty() || (pipe.speed != 0 && pipe.speed < VOD_DUPLICATE_SPEED)) return {};
  return {overlap.front().index, 1};
}

void serve_partial_pipes(vod_pass& pass) {
  for (data_pipe* pipe : pass.partial) {
    const range units = partial_offer(pass, *pipe);
    if (units.empty() || !ds_assigned_range_to_pipe(*pipe, units)) continue;
    pass.downloading.add(units);
    record_first_unit(pass, units);
  }
}

// Idle pipes in turn take the next chunk, each as much of it as it fetches in ten seconds. Answers the size
// of the first chunk that found no pipe, or 0.
uint32_t assign_chunks(vod_pass& pass) {
  range_list_delete_range_list(pass.needed, pass.downloading);
  const auto idle =
      static_cast<uint32_t>(pass.idle.server.size() + pass.idle.peer.size() + pass.idle.no_transfer.size());
  const uint32_t chunk = std::max(1U, idle == 0 ? 1 : range_list_get_total_num(pass.needed) / idle);
  pipe_queue* const queues[] = {&pass.idle.server, &pass.idle.peer, &pass.idle.no_transfer};
  for (const range run : pass.needed) {
    for (uint32_t cursor = run.index; cursor < run.end();) {
      const auto queue = std::ranges::find_if(queues, [](const pipe_queue* q) { return !q->empty(); });
      if (queue == std::end(queues)) return next_chunk(cursor, chunk, run.end()).num;
      data_pipe& pipe = *(*queue)->front();
      (*queue)->pop_front();
      const range units = next_chunk(cursor, vod_capped(chunk, pipe.speed), run.end());
      if (!ds_assigned_range_to_pipe(pipe, units)) continue;
      pass.downloading.add(units);
      record_first_unit(pass, units);
      cursor = units.end();
    }
  }
  return 0;
}

// Idle pipes double the work of others. When only first units are left to double, crawling pipes are of no
// help there and sit it out.
void duplicate_work(vod_pass& pass) {
  range_list& dispatched = pass.ds.dispatched;
  const range_list& twice = pass.ds.twice_dispatched;
  const range_list& first_units = pass.ds.vod.first_units;
  range_list work = range_list_without(range_list_without(pass.downloading, twice), first_units);
  const bool only_first_units = work.empty();
  if (only_first_units) work = range_list_without(first_units, twice);

  const auto idle = static_cast<uint32_t>(pass.idle.serving_ranges());
  const uint32_t chunk =
      std::max(1U, range_list_get_total_num(work) / (range_list_get_total_num(dispatched) + idle));
  pipe_queue* const queues[] = {&pass.idle.server, &pass.idle.peer, &pass.idle.no_transfer};
  for (const range run : work) {
    for (uint32_t cursor = run.num > chunk ? run.index + chunk : run.index; cursor < run.end();) {
      const auto queue = std::ranges::find_if(queues, [](const pipe_queue* q) { return !q->empty(); });
      if (queue == std::end(queues)) return;
      data_pipe& pipe = *(*queue)->front();
      (*queue)->pop_front();
      if (only_first_units && pipe.speed < VOD_DUPLICATE_SPEED) continue;
      const range units = next_chunk(cursor, vod_capped(chunk, pipe.speed), run.end());
      if (!ds_assigned_range_to_pipe(pipe, units)) continue;
      dispatched.add(units);
      cursor = units.end();
    }
  }
}

// False when no pipe serves ranges, and the pass ends.
bool assign_needed_ranges(vod_pass& pass, uint32_t& unserved) {
  vod_dispatch_state& vod = pass.ds.vod;
  pass.first_needed = pass.needed.front().index;
  if (vod.head_index != pass.first_needed) {
    vod.head_index.reset();
    vod.head_time = NO_TIME;
  }
  const uint32_t range_pipes = pass.busy.serving_ranges() + pass.idle.serving_ranges();
  vod.pipe_count += range_pipes;
  const uint32_t total = range_list_get_total_num(pass.needed);
  if (pass.busy.no_range.empty() && range_pipes < ENOUGH_RANGE_PIPES) ds_assign_whole_file(pass);
  if (range_pipes == 0) return false;

  ds_build_uncomplete_map(pass);
  pass.chunk = std::max(1U, total / range_pipes);
  walk_download_map(pass);
  serve_partial_pipes(pass);
  unserved = assign_chunks(pass);
  return true;
}

// The dispatch of single pipes.

struct pipe_grade {
  bool fast = false;  // the origin or a CDN server, whatever it measures
  bool slow = false;
};

pipe_grade grade_pipe(data_pipe& pipe) {
  if (pipe.source != nullptr && pipe.source->level == TOP_RESOURCE_LEVEL) {
    if (pipe.speed < VOD_STEADY_SPEED) pipe.speed = VOD_RAISED_SPEED;
    return {.fast = true};
  }
  return {.slow = pipe.speed < VOD_STEADY_SPEED};
}

bool offer(dispatcher& ds, data_pipe& pipe, range units) {
  if (units.empty() || !ds_assigned_range_to_pipe(pipe, units)) return false;
  ds.dispatched.add(units);
  ds.vod.first_units.add({units.index, 1});
  return true;
}

// The first needed range goes to a pipe that is not slow, unless another took it a moment ago.
bool assign_head(dispatcher& ds, data_pipe& pipe, range head, uint32_t now) {
  vod_dispatch_state& vod = ds.vod;
  const bool held = vod.head_index && (now <= vod.head_time || now - vod.head_time <= VOD_HEAD_HOLD_MS);
  if (held) return false;
  const range reachable =
      pipe.can_download.empty() ? head : range_list_get_first_overlap_range(pipe.can_download, head);
  if (reachable.empty() || reachable.index != head.index) return false;
  const range units{head.index, std::min(reachable.num, vod_capped(head.num, pipe.speed))};
  if (!offer(ds, pipe, units)) return false;
  vod.head_index = units.index;
  vod.head_time = now;
  return true;
}

void assign_best_range(dispatcher& ds, data_pipe& pipe, const range_list& needed, bool slow) {
  vod_dispatch_state& vod = ds.vod;
  const range_list available =
      pipe.can_download.empty() ? needed : get_range_list_overlap_list(pipe.can_download, needed);
  if (const range_list untouched = range_list_without(available, ds.dispatched); !untouched.empty()) {
    const range m = slow ? untouched.back() : untouched.front();
    const uint32_t count = vod_capped(m.num, pipe.speed);
    offer(ds, pipe, slow ? range{m.end() - count, count} : range{m.index, count});
    return;
  }
  const range_list candidates = range_list_without(
      range_list_without(range_list_without(available, ds.twice_dispatched), vod.first_units),
      vod.duplicates);
  if (!candidates.empty()) {
    const range m = slow ? candidates.back() : candidates.front();
    const uint32_t count = std::min(m.num, vod_capped(m.num / 2, pipe.speed));
    offer(ds, pipe, {m.end() - count, count});
    return;
  }
  const range_list doubled = get_range_list_overlap_list(vod.first_units, available);
  if (doubled.empty() || pipe.speed < VOD_DUPLICATE_SPEED) return;
  const range unit{slow ? doubled.back().index : doubled.front().index, 1};
  if (ds_assigned_range_to_pipe(pipe, unit)) vod.duplicates.add(unit);
}

}  // namespace

bool ds_dispatch_at_muti_res_vod(dispatcher& ds) {
  if (!is_vod_mode(ds)) return false;
  ds.dispatched.clear();
  ds.twice_dispatched.clear();
  ds.vod.first_units.clear();
  ds.vod.duplicates.clear();
  ds.vod.pipe_count = 0;
  vod_pass pass{{.whole_file = {0, compute_unit_num(ds.data.get_file_size())},
                 .needed = ds_get_needed_ranges(ds).ranges,
                 .now = ka_monotonic_ms()},
                ds};

  std::vector<const data_pipe*> sent_to_player;
  send_cdn_pipes_to_player(pass, priority_ranges(ds), sent_to_player);
  classify_pipes(pass, sent_to_player);
  if (pass.needed.empty()) return true;
  if (error_block_list* blocks = ds_get_error_blocks(ds)) ds_dispatch_error_blocks(ds, pass, *blocks);
  const uint32_t total = range_list_get_total_num(pass.needed);
  uint32_t unserved = 0;
  if (total != 0 && !assign_needed_ranges(pass, unserved)) return true;
  range_list_add_range_list(ds.dispatched, pass.downloading);
  if (pass.idle.serving_ranges() > 0) {
    duplicate_work(pass);
  } else if (uint64_t{unserved} * 2 > total) {
    ds_assign_whole_file(pass);
  }
  return true;
}

bool ds_dispatch_at_pipe_vod(dispatcher& ds, data_pipe& pipe) {
  if (!is_vod_mode(ds)) return false;
  cm_update_data_pipe_speed(pipe);
  const uint32_t now = ka_monotonic_ms();
  const pipe_grade grade = grade_pipe(pipe);
  const bool urgent = !priority_ranges(ds).empty();
  const range_list needed = ds_get_assignable_ranges(ds);
  if (needed.empty()) return true;
  range_list_adjust(ds.dispatched, needed);
  range_list_adjust(ds.twice_dispatched, needed);
  range_list_adjust(ds.vod.first_units, needed);
  range_list_add_range_list(ds.dispatched, ds.twice_dispatched);
  if (!pipe.download_range.empty() && (pipe.transfer || ds_continue_transfer(pipe, needed))) return true;

  const range head = needed.front();
  if (urgent && grade.fast) {
    // The origin or a CDN server fetches what the player waits for now, in one go.
    const range units = head.num > 3 ? range{head.index, head.num / 2} : range{head.index, 1};
    if (pipe.download_range.empty() || pipe.download_range.index != head.index) offer(ds, pipe, units);
    return true;
  }
  if (!grade.slow && assign_head(ds, pipe, head, now)) return true;
  assign_best_range(ds, pipe, needed, grade.slow);
  return true;
}

}  // namespace dravex
