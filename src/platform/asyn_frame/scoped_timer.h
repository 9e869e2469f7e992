// A timer that belongs to a record: once it is cancelled, restarted or destroyed, its action never runs
// again. The action may do any of these itself. Loop thread only, but for a destruction at the process's
// exit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/asyn_frame/messages.h"

namespace dravex {

// While the loop has a critical error, a firing carries it in place of TIMED_OUT. Periodic work that needs a
// sound engine skips such firings; work that closes files must go on with them.
enum class timer_firings { all, while_sound };

class scoped_timer {
 public:
  scoped_timer() = default;
  scoped_timer(const scoped_timer&) = delete;
  scoped_timer& operator=(const scoped_timer&) = delete;
  ~scoped_timer() { cancel(); }

  // A delay of IMMEDIATELY runs the action in the loop's next pass.
  void start_once(std::chrono::milliseconds delay, std::function<void()> action,
                  timer_firings runs_on = timer_firings::all);
  void start_repeating(std::chrono::milliseconds interval, std::function<void()> action,
                       timer_firings runs_on = timer_firings::all);
  void cancel();

  // False again by the time a one-shot action runs.
  [[nodiscard]] bool is_running() const;

 private:
  void start(int count, std::chrono::milliseconds interval, std::function<void()> action,
             timer_firings runs_on);

  // Shared with the loop's handler, which outlives us; NO_MESSAGE mutes it. Atomic, because a record that
  // lives until the process exits is destroyed on the main thread while its loop may still turn.
  std::shared_ptr<std::atomic<msg_id>> id_;
};

}  // namespace dravex
