// The eMule module's hashing threads, and the digests they hand back to the core's loop.
#include "emule/emule_part_hasher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "platform/os/thread.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// One core hashes a part in about 12 ms, and a fast line fills one in less: a few threads keep up with it.
constexpr size_t HASH_THREADS = 3;
constexpr size_t READ_SIZE = 1_MiB;
constexpr auto FULL_QUEUE_PAUSE = 1ms;

// The lock guards the queue, the stopping flag and the loop pointer. The threads are added under
// it too, but are joined without it.
struct part_hasher {
  std::mutex lock;
  std::condition_variable work;
  std::deque<std::shared_ptr<part_hash_job>> queue;
  bool stopping = false;
  event_loop* loop = nullptr;
  std::vector<task_thread> threads;
};

part_hasher& hasher() {
  static part_hasher state;
  return state;
}

// Blocks until there is work or a stop. Stopping wins over queued jobs, and the null it returns
// ends the thread's loop in serve.
std::shared_ptr<part_hash_job> next_job(part_hasher& state) {
  std::unique_lock held{state.lock};
  state.work.wait(held, [&state] { return state.stopping || !state.queue.empty(); });
  if (state.stopping) return nullptr;
  std::shared_ptr<part_hash_job> job = std::move(state.queue.front());
  state.queue.pop_front();
  return job;
}

bool is_stopping(part_hasher& state) {
  const std::lock_guard held{state.lock};
  return state.stopping;
}

// The core may be stopping the hasher, and so not emptying its queue: a full queue is tried again rather
// than waited on.
void hand_back(part_hasher& state, const std::shared_ptr<part_hash_job>& job) {
  // The lambda shares ownership, so the job lives until the loop has run it. The flag is tested
  // again there because the job may be abandoned while the message waits.
  const auto deliver = [job] {
    if (!job->abandoned) job->done(*job);
  };
  while (try_post_message_from_other_thread(*state.loop, deliver) == QUEUE_NO_ROOM) {
    // Giving up loses the digest, but lets the thread end so that the stop can join it.
    if (is_stopping(state)) return;
    ka_sleep(FULL_QUEUE_PAUSE);
  }
}

void serve(part_hasher& state) {
  while (const std::shared_ptr<part_hash_job> job = next_job(state)) {
    // Checked before hashing to spare the work, and again afterwards to spare the message.
    if (job->abandoned) continue;
    emule_run_part_hash(*job);
    if (!job->abandoned) hand_back(state, job);
  }
}

// Reads a buffer's length at a time: 2.5 MiB goes as 1, 1 and 0.5 MiB. The buffer must not be
// empty, or the loop would never advance.
result read_into_digest(const file_handle& file, const hash_segment& segment, std::vector<uint8_t>& buffer,
                        md4_ctx& digest) {
  for (uint64_t done = 0; done < segment.length;) {
    const std::span<uint8_t> run{buffer.data(), std::min<uint64_t>(buffer.size(), segment.length - done)};
    DRAVEX_TRY(ka_pread_all(file.get(), run, segment.offset + done));
    md4_update(digest, run);
    done += run.size();
  }
  return SUCCESS;
}

}  // namespace

// Starts no thread; the first part queued does that. Clearing the flag lets the hasher run again
// after a stop.
result emule_start_part_hasher(event_loop& loop) {
  part_hasher& state = hasher();
  const std::lock_guard held{state.lock};
  state.loop = &loop;
  state.stopping = false;
  return SUCCESS;
}

void emule_stop_part_hasher() {
  part_hasher& state = hasher();
  {
    const std::lock_guard held{state.lock};
    state.stopping = true;
    state.queue.clear();
  }
  state.work.notify_all();
  // Joined with the lock released, since the threads take it to see that they must stop; holding
  // it here would deadlock.
  for (task_thread& thread : state.threads) ka_finish_task(thread);
  const std::lock_guard held{state.lock};
  state.threads.clear();
  // Cleared only after the joins, because a thread handing back a job still uses the loop.
  state.loop = nullptr;
}

// False means that the job was not queued and the caller has to hash it.
bool emule_hash_part(std::shared_ptr<part_hash_job> job) {
  part_hasher& state = hasher();
  {
    const std::lock_guard held{state.lock};
    if (state.loop == nullptr || state.stopping) return false;
    while (state.threads.size() < HASH_THREADS) {
      task_thread thread;
      // One running thread is enough to go on; the next call tries again for the others.
      if (ka_create_task([&state] { serve(state); }, thread) != SUCCESS) break;
      state.threads.push_back(std::move(thread));
    }
    if (state.threads.empty()) return false;
    state.queue.push_back(std::move(job));
  }
  state.work.notify_one();
  return true;
}

// Feeds the segments to one digest in their order, so they must follow the order of the file. A
// return on abandonment or failure leaves the digest unset.
void emule_run_part_hash(part_hash_job& job) {
  md4_ctx digest;
  file_handle file;
  std::vector<uint8_t> buffer;
  for (const hash_segment& segment : job.segments) {
    if (job.abandoned) return;
    if (!segment.copied.empty()) {
      md4_update(digest, segment.copied);
      continue;
    }
    // The file is opened at the first segment without copied bytes, so a part held wholly in
    // memory needs neither file nor buffer.
    if (!file) {
      job.code = ka_open_ex(job.path, open_mode::READ_ONLY, file);
      if (job.code != SUCCESS) return;
      buffer.resize(READ_SIZE);
    }
    job.code = read_into_digest(file, segment, buffer, digest);
    if (job.code != SUCCESS) return;
  }
  job.digest = md4_finish(digest);
}

// Finds the job by identity, not by part number, since the same part may have been queued anew.
// Null means it was dropped meanwhile and its digest must be ignored.
std::shared_ptr<part_hash_job> emule_take_job(std::vector<std::shared_ptr<part_hash_job>>& running,
                                              const part_hash_job& job) {
  const auto found = std::ranges::find_if(running, [&job](const auto& held) { return held.get() == &job; });
  if (found == running.end()) return nullptr;
  // Moved out before the erase, so that the job outlives its place in the list.
  std::shared_ptr<part_hash_job> taken = std::move(*found);
  running.erase(found);
  return taken;
}

}  // namespace dravex
