// Host calls whose answer waits until the store's file holds their change. Calls from several threads that
// arrive while a save is under way share the next one: the manager thread stages every waiting change,
// writes the file once, and then settles each call with the outcome of that write. No call answers before
// its save is on disk. Between these calls, and while their write reaches the disk, the manager's thread
// answers the host's queries (query_lane.h) and runs nothing else.
#pragma once

#include <functional>

#include "platform/result.h"

namespace dravex {

struct saved_change {
  std::function<result()> stage;                              // the change in the list
  std::function<result(result staged, result saved)> settle;  // the answer, once the save is known
};

// Both halves run on the manager's thread; the caller's memory may be used, for the caller waits. A
// manager that is not running answers as zo_post_function does.
result zo_post_saved_change(const saved_change& change);

}  // namespace dravex
