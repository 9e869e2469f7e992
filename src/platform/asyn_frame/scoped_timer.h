// A timer that belongs to a record: once it is cancelled, restarted or destroyed, its action never runs
// again. The action may do any of these itself. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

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

  std::shared_ptr<uint32_t> id_;  // shared with the loop's handler, which outlives us; NO_MESSAGE mutes it
};

}  // namespace dravex
