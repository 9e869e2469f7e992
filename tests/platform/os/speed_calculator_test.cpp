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

TEST(SpeedCalculator, AveragesTheLastThreeSecondsAndForgetsOlderBytes) {
  align_clock_to_tick();
  speed_calculator calculator;
  add_speed_record(calculator, 1000);
  EXPECT_EQ(calculate_speed(calculator), 2000U) << "the running half second counts as a whole one";

  for (int tick = 1; tick < 6; ++tick) {
    advance_clock(500ms);
    add_speed_record(calculator, 1000);
  }
  EXPECT_EQ(calculate_speed(calculator), 2000U);
  advance_clock(500ms);
  EXPECT_EQ(calculate_speed(calculator), 5000U * 2 / 6);
  advance_clock(3s);
  EXPECT_EQ(calculate_speed(calculator), 0U);
}

}  // namespace
}  // namespace dravex
