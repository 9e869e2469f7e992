// The one clock of the library. Any thread.
#pragma once

#include <cstdint>

namespace dravex {

inline constexpr uint32_t MS_PER_SECOND = 1000;

// Seconds since the epoch.
[[nodiscard]] uint32_t ka_time();

// Wall-clock milliseconds, because file names and tree files carry them. The value wraps every 49.7 days:
// compare times by their unsigned difference.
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
void ka_sleep(uint32_t ms);

// Moves the clock forward for good, so that a test need not sit out a time-out.
void advance_clock(uint32_t ms);

}  // namespace dravex
