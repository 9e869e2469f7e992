#include "platform/os/speed_calculator.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/os/clock.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// The clock starts on a tick's first millisecond, so that a step of 500 ms is one tick.
void align_clock_to_tick() {
  advance_clock(std::chrono::milliseconds{500 - ka_monotonic_ms() % 500});
}

TEST(SpeedCalculator, AveragesTheLastThreeWholeSecondsAndForgetsOlderBytes) {
  align_clock_to_tick();
  speed_calculator calculator;
  add_speed_record(calculator, 1000);
  EXPECT_EQ(calculate_speed(calculator), 2000U) << "a new calculator counts its first half second as a whole";

  for (int tick = 1; tick < 6; ++tick) {
    advance_clock(500ms);
    add_speed_record(calculator, 1000);
  }
  EXPECT_EQ(calculate_speed(calculator), 2000U) << "five half seconds have ended, the running one waits";
  advance_clock(500ms);
  EXPECT_EQ(calculate_speed(calculator), 2000U);
  advance_clock(500ms);
  EXPECT_EQ(calculate_speed(calculator), 5000U / 3);
  advance_clock(3s);
  EXPECT_EQ(calculate_speed(calculator), 0U);
}

// A limited line gets its bytes in a burst at the start of each second. Whenever the burst comes and
// whenever the rate is read, it is the line's rate.
TEST(SpeedCalculator, ReadsTheRateOfBurstsTheSameAtAnyMoment) {
  constexpr uint64_t BURST = 3000;
  constexpr auto STEP = 10ms;
  for (const auto burst_at : {0ms, 10ms, 250ms, 490ms, 500ms, 750ms, 990ms}) {
    SCOPED_TRACE(burst_at.count());
    align_clock_to_tick();
    speed_calculator calculator;
    for (auto now = 0ms; now < 8s; now += STEP) {
      if (now % 1s == burst_at) add_speed_record(calculator, BURST);
      if (now >= 3500ms) {
        ASSERT_EQ(calculate_speed(calculator), BURST) << "read at " << now.count() << " ms";
      }
      advance_clock(STEP);
    }
  }
}

}  // namespace
}  // namespace dravex
