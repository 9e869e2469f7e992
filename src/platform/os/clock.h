// The clocks of the library. Any thread.
//
// Timers, time-outs, speed windows and intervals run on the monotonic clock, which only a test moves
// (forward, with `advance_clock`). The wall clock is read only for what is stored or shown; it may step
// either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace dravex {

inline constexpr uint32_t MS_PER_SECOND = 1000;

// Milliseconds of the monotonic clock from an arbitrary start. The value wraps every 49.7 days: compare times
// by their unsigned difference.
[[nodiscard]] uint32_t ka_monotonic_ms();

// Seconds of the monotonic clock, for intervals counted in seconds.
[[nodiscard]] uint32_t ka_monotonic_seconds();

// Seconds since the epoch, on the wall clock.
[[nodiscard]] uint32_t ka_time();

// Wall-clock milliseconds, because file names and tree files carry them. The value wraps every 49.7 days.
[[nodiscard]] uint32_t ka_time_ms();

struct local_time {
  int32_t second, minute, hour;
  int32_t day_of_month;
  int32_t month;  // 0 to 11
  int32_t year;
  int32_t day_of_week;  // 0 is Sunday
  int32_t day_of_year;
};

[[nodiscard]] local_time ka_local_time();

// Really sleeps, wherever the clock stands.
void ka_sleep(std::chrono::milliseconds span);

// Moves both clocks forward for good, so that a test need not sit out a time-out. Every `clock_watch` is
// called before it returns.
void advance_clock(std::chrono::milliseconds span);

// Sets the wall clock that the library reads, as the system's clock may be set, either way. The monotonic
// clock does not move.
void step_wall_clock(std::chrono::milliseconds step);

// While it lives, `moved` runs on the advancing thread after each `advance_clock`, so that a thread asleep
// until a time on the monotonic clock can look again. It must not take a lock that is held around the
// watch's end.
class clock_watch {
 public:
  explicit clock_watch(std::function<void()> moved);
  clock_watch(const clock_watch&) = delete;
  clock_watch& operator=(const clock_watch&) = delete;
  ~clock_watch();

 private:
  uint64_t id_;
};

}  // namespace dravex
