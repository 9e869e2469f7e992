// The task store's writer thread and its queue of jobs.
#include "manager/store_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/os/thread.h"

namespace dravex {
namespace {

struct writer_state {
  // At the process's end the thread is told to stop before it is joined; jobs not yet started are dropped.
  ~writer_state() {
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
} g_writer;

void serve() {
  std::unique_lock held{g_writer.lock};
  for (;;) {
    g_writer.changed.wait(held,
                          [] { return g_writer.stopping || (!g_writer.on_hold && !g_writer.jobs.empty()); });
    if (g_writer.jobs.empty() || g_writer.on_hold) return;  // stopping, with nothing it may still run
    std::function<void()> job = std::move(g_writer.jobs.front());
    g_writer.jobs.pop_front();
    g_writer.running = true;
    held.unlock();
    job();
    held.lock();
    g_writer.running = false;
    g_writer.changed.notify_all();
  }
}

}  // namespace

void store_writer_post(std::function<void()> job) {
  {
    std::unique_lock held{g_writer.lock};
    if (!g_writer.started) {
      g_writer.stopping = false;
      g_writer.started = ka_create_task(serve, g_writer.thread) == SUCCESS;
    }
    if (g_writer.started) {
      g_writer.jobs.push_back(std::move(job));
      g_writer.changed.notify_all();
      return;
    }
  }
  job();
}

void store_writer_wait() {
  std::unique_lock held{g_writer.lock};
  g_writer.changed.wait(held,
                        [] { return !g_writer.started || (g_writer.jobs.empty() && !g_writer.running); });
}

void store_writer_stop() {
  store_writer_wait();
  {
    const std::scoped_lock held{g_writer.lock};
    if (!g_writer.started) return;
    g_writer.stopping = true;
  }
  g_writer.changed.notify_all();
  ka_finish_task(g_writer.thread);
  const std::scoped_lock held{g_writer.lock};
  g_writer.started = false;
  g_writer.stopping = false;
}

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
