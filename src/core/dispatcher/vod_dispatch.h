// The dispatch of a task that a player reads: the units that the player needs next go first, each pipe gets
// about ten seconds of work at its present speed, and slow pipes stay away from the front of the file.
// Core thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/containers/range_list.h"

namespace dravex {

struct dispatcher;
struct data_pipe;

inline constexpr uint32_t VOD_WORK_SECONDS = 10;
inline constexpr uint32_t VOD_STEADY_SPEED = 2049;     // bytes a second: may stay on its range
inline constexpr uint32_t VOD_DUPLICATE_SPEED = 2048;  // below it, a pipe gets no duplicate unit
inline constexpr uint32_t VOD_RAISED_SPEED = 4096;     // what an origin or CDN pipe counts as at least
inline constexpr uint32_t VOD_HEAD_HOLD_MS = 3000;     // the head stays with its pipe this long

// What the dispatcher keeps of the mode between its passes. A normal pass forgets it.
struct vod_dispatch_state {
  range_list first_units;  // the first unit of every range handed out
  range_list duplicates;   // units handed out twice by the dispatch of single pipes
  uint32_t pipe_count = 0;
  std::optional<uint32_t> head_index;  // the first needed unit, while one pipe fetches it
  uint32_t head_time = 0;              // when that pipe last had data
};

// Units of work that a pipe of that speed gets through in ten seconds.
[[nodiscard]] constexpr uint32_t vod_work_units(uint32_t speed) {
  return static_cast<uint32_t>(uint64_t{speed} * VOD_WORK_SECONDS / DATA_UNIT_SIZE);
}

// At most ten seconds' work, and at least one unit.
[[nodiscard]] constexpr uint32_t vod_capped(uint32_t count, uint32_t speed) {
  const uint32_t capped = count < vod_work_units(speed) ? count : vod_work_units(speed);
  return capped == 0 ? 1 : capped;
}

// Answers false when the task is not in the mode, and the normal dispatch goes ahead.
bool ds_dispatch_at_muti_res_vod(dispatcher& ds);
bool ds_dispatch_at_pipe_vod(dispatcher& ds, data_pipe& pipe);

}  // namespace dravex
