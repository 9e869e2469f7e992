// What all reactors share. A reactor carries out messages on threads of its own and hands them back to the
// loop through a bounded queue. Private to the frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "platform/asyn_frame/asyn_msg.h"
#include "platform/asyn_frame/notice.h"
#include "platform/containers/queue.h"
#include "platform/os/thread.h"

namespace dravex {

inline constexpr size_t REACTOR_QUEUE_NODES = 16;

// What a reactor's threads see of their loop.
struct loop_signals {
  notice work;
  std::atomic<result> critical_error = SUCCESS;
};

// Sets the loop's fatal error, or clears it with SUCCESS, and wakes whoever waits on the loop.
void raise_critical_error(loop_signals& loop, result code);

struct device_reactor {
  explicit device_reactor(loop_signals& owner) : loop{owner} {}

  loop_signals& loop;
  std::atomic<bool> stopping = false;
  queue<asyn_msg*> completions{REACTOR_QUEUE_NODES};
  notice room;                      // in `completions`
  std::deque<asyn_msg*> withdrawn;  // cancelled before a thread took them; loop thread only
  std::vector<task_thread> threads;
};

// Loop thread. A body that fails or throws ends its thread and becomes the loop's critical error.
result start_reactor_thread(device_reactor& reactor, std::function<result()> body);
void stop_reactor_threads(device_reactor& reactor, const std::function<void()>& wake);

[[nodiscard]] bool has_complete_event(const device_reactor& reactor);

// Takes one hand-back, or null. The message is finished when its reactor_refs has reached 0.
[[nodiscard]] asyn_msg* pop_complete_event(device_reactor& reactor);

// Reactor threads. Waits while the queue is full, and gives up at a stop.
void notice_complete_event(device_reactor& reactor, asyn_msg& msg);

}  // namespace dravex
