// A timer that belongs to a record: once it is cancelled, restarted or destroyed, its action never runs
// again. The action may do any of these itself. Loop thread only, but for a destruction at the process's
// exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/asyn_frame/messages.h"

namespace dravex {

class scoped_timer {
 public:
  scoped_timer() = default;
  scoped_timer(const scoped_timer&) = delete;
  scoped_timer& operator=(const scoped_timer&) = delete;
  ~scoped_timer() { cancel(); }

  // A delay of 0 runs the action in the loop's next pass.
  void start_once(uint32_t delay_ms, std::function<void()> action);
  void start_repeating(uint32_t interval_ms, std::function<void()> action);
  void cancel();

  // False again by the time a one-shot action runs.
  [[nodiscard]] bool is_running() const;

 private:
  void start(int count, uint32_t interval_ms, std::function<void()> action);

  // Shared with the loop's handler, which outlives us; NO_MESSAGE mutes it. Atomic, because a record that
  // lives until the process exits is destroyed on the main thread while its loop may still turn.
  std::shared_ptr<std::atomic<msg_id>> id_;
};

}  // namespace dravex
