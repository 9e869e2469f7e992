// What the modes of a dispatch pass share: the classes of pipes, the download map and the handing over of a
// range. All ranges are in the dispatcher's space. For the dispatcher's own files. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "core/dispatcher/dispatcher.h"

namespace dravex {

using pipe_queue = std::deque<data_pipe*>;

// In the order in which they are offered work.
struct pipe_classes {
  pipe_queue server;
  pipe_queue peer;         // also the pipes of the CDN list
  pipe_queue no_transfer;  // servers that must end a transfer to take a new range
  pipe_queue no_range;     // servers that can only send the file from its start

  [[nodiscard]] uint32_t serving_ranges() const { return server.size() + peer.size() + no_transfer.size(); }
};

// A unit at which a needed range ends, or a busy pipe starts or runs out.
struct dispatch_item {
  bool has_pipe = false;
  uint32_t end_marks = 0;          // needed ranges that end here and pipes that start here: nobody goes on
  std::vector<data_pipe*> ending;  // the busy pipes that run out here
};

using download_map = std::map<uint32_t, dispatch_item>;

struct dispatch_pass {
  range whole_file;
  range_list needed;
  uint32_t missing_after = 0;   // while units behind the needed ones are missing, nothing is doubled
  std::optional<uint32_t> now;  // when given, busy pipes that have long been silent are left out

  pipe_classes busy;
  pipe_classes idle;
  pipe_queue partial;  // idle, and their sources lack some of what is needed
  download_map map;
  range_list correcting;   // failed blocks that are being fetched again
  range_list downloading;  // everything else that is being fetched or has been handed out
};

enum class pipe_group { server, peer };

// With this many pipes that serve ranges, a source without ranges is not worth its repeated data.
inline constexpr uint32_t ENOUGH_RANGE_PIPES = 4;

// The most that one pipe is handed at a time (8 MiB): a slow source holds up no more of the file, and the
// cost is a request for each.
inline constexpr uint32_t MAX_SHARE_UNITS = 128;

void ds_forget_dispatched(dispatcher& ds);

// Forgets what was dispatched before, and asks what is needed now. Given what pipes claim, the need reaches
// on past it where the owner hands out its file a stretch at a time.
[[nodiscard]] dispatch_pass ds_begin_pass(dispatcher& ds);
[[nodiscard]] dispatch_pass ds_begin_pass(dispatcher& ds, const range_list& claimed);

// The priority ranges when there are any, else all that is missing.
[[nodiscard]] needed_ranges ds_get_needed_ranges(const dispatcher& ds);
[[nodiscard]] needed_ranges ds_get_needed_ranges(const dispatcher& ds, const range_list& claimed);

// What a pipe that has run out of work may be given. Failed blocks are left to the pass, which knows who got
// them wrong.
[[nodiscard]] range_list ds_get_assignable_ranges(dispatcher& ds);
[[nodiscard]] needed_ranges ds_get_assignable_ranges(dispatcher& ds, const range_list& claimed);

// The units that the task's pipes fetch or have been told to fetch next, but for those of `except`.
[[nodiscard]] range_list ds_get_claimed_ranges(const dispatcher& ds, const data_pipe* except = nullptr);

// The task's pipes that serve ranges and have not failed.
[[nodiscard]] uint32_t ds_count_range_pipes(const dispatcher& ds);

// The end of what the pipe has been told to fetch, or 0. A range given before the size was known runs past
// the end of the file, and claims no more than the unit at hand.
[[nodiscard]] uint32_t ds_claimed_end(const data_pipe& pipe);

// Goes on behind the pipe's range when what is needed next lies at most a unit beyond it: a new transfer
// costs more than one needless unit.
bool ds_continue_transfer(data_pipe& pipe, const range_list& needed);

// Null while no block has failed.
[[nodiscard]] error_block_list* ds_get_error_blocks(const dispatcher& ds);
// Whether a pipe other than those of the block's suppliers may fetch it again, as the pass would have it.
[[nodiscard]] bool ds_another_pipe_may_correct(const dispatcher& ds, const error_block& block);

[[nodiscard]] bool ds_dispatch_pipe_is_origin(const dispatcher& ds, const data_pipe& pipe);

// Enters a downloading pipe into its class and into the map. An idle one loses what it was assigned.
void ds_classify_pipe(dispatch_pass& pass, data_pipe& pipe, pipe_group group);

// Marks the ends of the needed ranges.
void ds_build_uncomplete_map(dispatch_pass& pass);

// The unit of the item behind this one, or the end of the file.
[[nodiscard]] uint32_t ds_next_map_unit(const dispatch_pass& pass, download_map::const_iterator item);

// Walks the map in unit order. Where nobody stops, the pipes that run out there go on into the gap before
// the next item (`go_on`); at a mark they forget what they had not finished. A unit at which a pipe starts
// is told to `started`, and counts as dispatched twice when something else stops there too.
template <typename GoOn, typename Started>
void ds_walk_download_map(const dispatch_pass& pass, dispatcher& ds, GoOn&& go_on, Started&& started) {
  for (auto place = pass.map.cbegin(); place != pass.map.cend(); ++place) {
    const auto& [unit, item] = *place;
    if (item.end_marks == 0) {
      go_on(item.ending, range::between(unit, ds_next_map_unit(pass, place)));
      continue;
    }
    if (item.has_pipe) {
      started(unit);
      if (item.end_marks > 1) ds.twice_dispatched.add({unit, 1});
    }
    for (data_pipe* pipe : item.ending) pipe->uncompleted.clear();
  }
}

// False when the pipe's source does not have the range. What the pipe makes of it is seen at the next pass.
bool ds_assigned_range_to_pipe(data_pipe& pipe, range units);

// A pipe that fetches a failed block again goes on to the block's end. False when it has none to finish.
bool ds_continue_correction(data_pipe& pipe);

// Offers the range to idle pipes that serve ranges until one takes it, and uses up every pipe that is asked.
[[nodiscard]] bool ds_assign_to_idle_pipe(dispatch_pass& pass, range units);

// To the first idle pipe whose source serves no ranges.
bool ds_assign_whole_file(const dispatch_pass& pass);

// At most `count` units from the cursor, and none from `end` on.
[[nodiscard]] constexpr range next_chunk(uint32_t cursor, uint32_t count, uint32_t end) {
  return cursor < end ? range{cursor, std::min(count, end - cursor)} : range{};
}

// The larger half stays with the pipe that may be working its way up from the start.
[[nodiscard]] constexpr range second_half(range units) {
  return units.num <= 1 ? units : range{units.end() - units.num / 2, units.num / 2};
}

// The passes for a file of known size: restricted to the origin, and over all sources.
void ds_dispatch_at_origin_res(dispatcher& ds);
void ds_dispatch_at_muti_res(dispatcher& ds);

// Hands failed blocks to pipes other than those that got them wrong, and takes them out of what is needed.
void ds_dispatch_error_blocks(const dispatcher& ds, dispatch_pass& pass, error_block_list& blocks);

}  // namespace dravex
