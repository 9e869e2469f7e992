// The task store's two threads of its own. The writer makes the store's file and its backup copy from
// snapshots of the working copy, so that the manager's thread goes on answering while the list is written
// whole. The syncer appends a commit's record to the journal and syncs it while the manager's thread waits
// answering queries; it is a thread apart so that a commit never waits behind a whole write. Each runs its
// jobs one at a time in the order they were given, starts with its first job and sleeps until it has work.
// Any thread may hand over a job; the store calls the rest from the manager's thread.
#pragma once

#include <functional>

namespace dravex {

// Runs the job on the writer; when the thread cannot be made, on the caller's thread at once.
void store_writer_post(std::function<void()> job);
// Returns once every job handed over so far has run.
void store_writer_wait();
// Waits, then ends the thread; the next job starts it again.
void store_writer_stop();

// The same for the syncer.
void store_syncer_post(std::function<void()> job);
void store_syncer_stop();

// For the store's tests: while one lives, the writer starts no job, so that a write can be caught halfway.
// It must end before anything waits for the writer, the store's close included. The syncer is not held.
class store_writer_hold {
 public:
  store_writer_hold();
  ~store_writer_hold();
  store_writer_hold(const store_writer_hold&) = delete;
  store_writer_hold& operator=(const store_writer_hold&) = delete;
};

}  // namespace dravex
