// The task store's writer and syncer threads, and their queues of jobs.
#include "manager/store_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/os/thread.h"

namespace dravex {
namespace {

// One worker thread and its queue. `lock` guards the queue and the flags; `changed` carries news
// both ways: work, stop or release to the thread, and a finished job to whoever waits in wait().
struct job_thread {
  // At the process's end the thread is told to stop before it is joined; jobs not yet started are dropped.
  ~job_thread() {
    {
      const std::scoped_lock locked{lock};
      jobs.clear();
      stopping = true;
    }
    changed.notify_all();
    ka_finish_task(thread);
  }

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a job is under way
  bool stopping = false;
  bool on_hold = false;
  bool started = false;
  task_thread thread;
};

job_thread g_writer;
job_thread g_syncer;

void serve(job_thread& self) {
  std::unique_lock held{self.lock};
  for (;;) {
    self.changed.wait(held, [&] { return self.stopping || (!self.on_hold && !self.jobs.empty()); });
    // A stop with jobs still queued and no hold does not end the loop: they run first, one per
    // pass.
    if (self.jobs.empty() || self.on_hold) return;  // stopping, with nothing it may still run
    std::function<void()> job = std::move(self.jobs.front());
    self.jobs.pop_front();
    // Set under the same lock as the pop, so wait() cannot see an empty queue while the last job
    // has yet to run.
    self.running = true;
    held.unlock();
    job();
    held.lock();
    self.running = false;
    self.changed.notify_all();
  }
}

void post(job_thread& self, std::function<void()> job) {
  {
    std::unique_lock held{self.lock};
    if (!self.started) {
      self.stopping = false;
      // The new thread blocks on `lock` in serve() until this call has queued its job and let go.
      self.started = ka_create_task([&self] { serve(self); }, self.thread) == SUCCESS;
    }
    if (self.started) {
      self.jobs.push_back(std::move(job));
      self.changed.notify_all();
      return;
    }
  }
  // Reached only when no thread could be made; the lock is already released, so the job does not
  // run under it.
  job();
}

void wait(job_thread& self) {
  std::unique_lock held{self.lock};
  // A thread that was never started has no jobs, so this returns at once.
  self.changed.wait(held, [&] { return !self.started || (self.jobs.empty() && !self.running); });
}

void stop(job_thread& self) {
  wait(self);
  {
    const std::scoped_lock held{self.lock};
    if (!self.started) return;
    self.stopping = true;
  }
  self.changed.notify_all();
  // Joined without the lock, which serve() must take again to see `stopping` and return.
  ka_finish_task(self.thread);
  const std::scoped_lock held{self.lock};
  self.started = false;
  self.stopping = false;
}

}  // namespace

void store_writer_post(std::function<void()> job) {
  post(g_writer, std::move(job));
}

void store_writer_wait() {
  wait(g_writer);
}

void store_writer_stop() {
  stop(g_writer);
}

void store_syncer_post(std::function<void()> job) {
  post(g_syncer, std::move(job));
}

void store_syncer_stop() {
  stop(g_syncer);
}

// A job already under way runs on; only the next one is held back.
store_writer_hold::store_writer_hold() {
  const std::scoped_lock held{g_writer.lock};
  g_writer.on_hold = true;
}

store_writer_hold::~store_writer_hold() {
  {
    const std::scoped_lock held{g_writer.lock};
    g_writer.on_hold = false;
  }
  g_writer.changed.notify_all();
}

}  // namespace dravex
