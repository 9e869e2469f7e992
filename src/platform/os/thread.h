// The library's threads. All are made here, so that a host can ask for their ids. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/result.h"

namespace dravex {

// Joins its thread when it is destroyed.
class task_thread {
 public:
  task_thread();
  task_thread(task_thread&&) noexcept;
  task_thread& operator=(task_thread&&) noexcept;
  ~task_thread();

 private:
  friend result ka_create_task(std::function<void()> routine, task_thread& thread);
  friend void ka_finish_task(task_thread& thread);

  struct record;
  std::unique_ptr<record> record_;
};

// EAGAIN while sixteen threads are alive. A routine that throws just ends.
result ka_create_task(std::function<void()> routine, task_thread& thread);

// Waits for the thread's end; does nothing without a thread.
void ka_finish_task(task_thread& thread);

// Ids are the kernel's.
[[nodiscard]] uint32_t ka_get_self_taskid();

// Copies as many ids as fit, oldest first, and answers how many threads are alive.
uint32_t ka_get_task_ids(std::span<uint32_t> ids);

// Makes a write to a closed socket an error instead of the end of the process.
void ka_ignore_signal();

}  // namespace dravex
