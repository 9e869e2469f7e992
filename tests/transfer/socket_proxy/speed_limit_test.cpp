// The limiter's budget for each second, on the library's clock.
#include "transfer/socket_proxy/speed_limit.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "platform/os/speed_calculator.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr uint64_t LIMIT = 100 * 1024;

TEST(SpeedLimit, GrantsWhatTheLastSecondsLeftOfTheLimitAndATenthAtMost) {
  const struct {
    uint32_t measured;
    uint64_t budget;
  } cases[] = {
      {0, LIMIT + LIMIT / 10}, {LIMIT / 2, LIMIT + LIMIT / 10}, {LIMIT - LIMIT / 20, LIMIT + LIMIT / 20},
      {LIMIT, LIMIT},          {LIMIT + LIMIT / 2, LIMIT / 2},  {2 * LIMIT, 0},
      {3 * LIMIT, 0},
  };
  for (const auto& [measured, budget] : cases) {
    EXPECT_EQ(speed_limit_next_budget(LIMIT, measured), budget) << measured;
  }
}

// A line that always wants more than its limit gets the limit, with no second of standstill.
TEST(SpeedLimit, KeepsABusyLineAtItsLimitSecondBySecond) {
  constexpr int SECONDS = 60;
  speed_calculator measured;
  uint64_t budget = LIMIT;  // what a new limit grants at once
  uint64_t total = 0;
  for (int second = 1; second <= SECONDS; ++second) {
    SCOPED_TRACE(second);
    total += budget;  // all of it is taken
    advance_clock(1s);
    add_speed_record(measured, budget);
    budget = speed_limit_next_budget(LIMIT, calculate_speed(measured));
    EXPECT_GE(budget, LIMIT * 9 / 10);
    EXPECT_LE(budget, LIMIT + LIMIT / 10);
  }
  const double mean = static_cast<double>(total) / SECONDS;
  EXPECT_NEAR(mean, static_cast<double>(LIMIT), 0.02 * LIMIT);
}

}  // namespace
}  // namespace dravex
