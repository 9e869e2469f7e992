// What a loop's thread shares with the threads that start it, stop it and post to it. Private to the frame.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/asyn_frame/event_loop.h"
#include "platform/asyn_frame/reactor.h"

namespace dravex {

enum class loop_status { starting, running, stop_requested, stopping, finished };

struct loop_state {
  static constexpr size_t POSTED_FUNCTIONS = 16;

  std::atomic<loop_status> status = loop_status::finished;
  notice status_changed;
  result exit_code = SUCCESS;  // of a failed start
  loop_signals signals;

  queue<std::function<void()>> posted{POSTED_FUNCTIONS};
  notice room;           // in `posted`
  std::mutex post_lock;  // held for the whole of a synchronous call

  std::mutex control_lock;  // held by a start or a stop
  task_thread thread;
};

// Wakes the callers that wait for a posted call's answer, because a loop has ended or failed.
void wake_waiting_callers();

// What a caller is told when the loop cannot serve it.
inline result refusal_of(const loop_state& loop) {
  const result critical_error = loop.signals.critical_error;
  return critical_error == SUCCESS ? FAILURE : critical_error;
}

}  // namespace dravex
