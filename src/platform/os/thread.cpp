// The library's threads.
#include "platform/os/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "platform/bytes.h"

namespace dravex {
namespace {

constexpr size_t MAX_THREADS = 16;

// The system's resolver needs this much, and AddressSanitizer pads every frame.
#ifdef __SANITIZE_ADDRESS__
constexpr size_t STACK_SIZE = 1_MiB;
#else
constexpr size_t STACK_SIZE = 256_KiB;
#endif

struct thread_table {
  std::mutex creation_lock;  // held until the new thread has entered itself
  std::mutex lock;
  std::array<uint32_t, MAX_THREADS> ids{};
  size_t count = 0;
} g_threads;

bool has_room() {
  const std::scoped_lock held{g_threads.lock};
  return g_threads.count < MAX_THREADS;
}

void enter_self() {
  const std::scoped_lock held{g_threads.lock};
  g_threads.ids[g_threads.count++] = ka_get_self_taskid();
}

void remove_self() {
  const std::scoped_lock held{g_threads.lock};
  const auto alive = std::span{g_threads.ids}.first(g_threads.count);
  g_threads.count = std::remove(alive.begin(), alive.end(), ka_get_self_taskid()) - alive.begin();
}

}  // namespace

struct task_thread::record {
  std::function<void()> routine;
  pthread_t handle{};
  bool joinable = false;
  std::mutex lock;
  std::condition_variable entered_changed;
  bool entered = false;

  ~record() {
    if (joinable) pthread_join(handle, nullptr);
  }

  static void* run(void* argument) {
    auto& self = *static_cast<record*>(argument);
    enter_self();
    {
      const std::scoped_lock held{self.lock};
      self.entered = true;
    }
    self.entered_changed.notify_one();
    ignore_result(guarded([&] {
      self.routine();
      return SUCCESS;
    }));
    remove_self();
    return nullptr;
  }
};

task_thread::task_thread() = default;
task_thread::task_thread(task_thread&&) noexcept = default;
task_thread& task_thread::operator=(task_thread&&) noexcept = default;
task_thread::~task_thread() = default;

result ka_create_task(std::function<void()> routine, task_thread& thread) {
  ka_finish_task(thread);
  const std::scoped_lock creating{g_threads.creation_lock};
  if (!has_room()) return from_errno(EAGAIN);

  auto record = std::make_unique<task_thread::record>();
  record->routine = std::move(routine);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, STACK_SIZE);
  const int error = pthread_create(&record->handle, &attributes, task_thread::record::run, record.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return from_errno(error);

  record->joinable = true;
  std::unique_lock held{record->lock};
  record->entered_changed.wait(held, [&] { return record->entered; });
  thread.record_ = std::move(record);
  return SUCCESS;
}

void ka_finish_task(task_thread& thread) {
  thread.record_.reset();
}

uint32_t ka_get_self_taskid() {
  return static_cast<uint32_t>(gettid());
}

uint32_t ka_get_task_ids(std::span<uint32_t> ids) {
  const std::scoped_lock held{g_threads.lock};
  std::copy_n(g_threads.ids.begin(), std::min(ids.size(), g_threads.count), ids.begin());
  return static_cast<uint32_t>(g_threads.count);
}

void ka_ignore_signal() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace dravex
