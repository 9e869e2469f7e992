// What a dispatcher asks of its task's data manager. Ranges are in the dispatcher's space. Core thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "core/connect_manager/resource.h"
#include "core/data_manager/correct_manager.h"
#include "platform/containers/range_list.h"

namespace dravex {

struct needed_ranges {
  range_list ranges;
  bool redispatch = false;     // what is needed has moved on, and every pipe should be looked at again
  uint32_t missing_after = 0;  // units missing behind the last of the ranges, not yet handed out
};

// The first two are required. An empty slot answers no, or nothing.
struct dispatcher_data_interface {
  std::function<uint64_t()> get_file_size;  // 0 while no size is known
  std::function<needed_ranges()> get_uncomplete_range;
  // For an owner that hands out its file a stretch at a time: what get_uncomplete_range answers, reaching on
  // over further stretches while pipes fetch (`claimed`) all that is missing before them. Empty:
  // get_uncomplete_range.
  std::function<needed_ranges(const range_list& claimed)> get_uncomplete_range_ahead;
  std::function<needed_ranges()> get_priority_range;  // to be fetched before all others
  std::function<bool()> is_only_using_origin_res;
  std::function<bool(const resource& source)> is_origin_resource;
  std::function<error_block_list*()> get_error_range_block_list;  // null or empty when no block has failed
  std::function<bool()> is_vod_mode;
};

}  // namespace dravex
