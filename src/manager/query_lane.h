// Read-only queries of host threads, which the manager's thread answers even in the middle of the host
// calls that share a save (shared_saves.h): between two of them, and while their save reaches the disk.
// Nothing else runs there, so no change of the list lands between a commit and the answers of the calls
// that it saves. A query may see a change of those calls before they are answered: their answers still
// wait for the disk, and a commit that fails takes its changes back and answers each call with the
// failure, as any call that fails is answered. The calls on several tasks at once and the saves of the
// scheduler's cadence answer queries while they reach the disk too. Other commits do not: the manager's
// own changes that are committed at once (a file that took its final name) must not be seen before they
// are on disk.
#pragma once

#include <functional>
#include <optional>

#include "platform/result.h"

namespace dravex {

// Runs the query on the manager's thread and answers its result: at once while that thread is in the
// middle of a shared save, else at its next turn. The query must change nothing, for it runs between
// steps of other work; it may use the caller's memory. A manager that is not running answers as
// zo_post_function does.
result zo_post_query(const std::function<result()>& query);

// While one lives, on the manager's thread, its waits for the disk answer queries.
class query_lane_open {
 public:
  query_lane_open();
  ~query_lane_open();
  query_lane_open(const query_lane_open&) = delete;
  query_lane_open& operator=(const query_lane_open&) = delete;
};

// Whether this thread's waits for the disk answer queries now: only the manager's, while the lane is open.
[[nodiscard]] bool zo_is_query_lane_open();

// On the manager's thread: answers the queries that wait now. For a caller between two steps of its work,
// where a reader finds the list whole.
void zo_answer_waiting_queries();

// A result that another thread gives later. The manager's thread answers queries while it waits for it,
// when the lane is open.
class query_lane_wait {
 public:
  // Any thread; the giver touches the record no more after this.
  void give(result code);
  [[nodiscard]] result wait();

 private:
  std::optional<result> code_;
};

}  // namespace dravex
