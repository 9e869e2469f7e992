// The limiter's budget for each second, on the library's clock.
#include "transfer/socket_proxy/speed_limit.h"

#include <chrono>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/os/speed_calculator.h"
#include "support/running_loop.h"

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

// The same through the limiter's own tick and queue, on a loop: a line that always has four requests waiting.
TEST(SpeedLimit, TheLimiterHoldsABusyLineAtItsLimitForAMinute) {
  constexpr int SECONDS = 60;
  constexpr uint32_t REQUEST = 4_KiB;
  test::running_loop loop{{.with_reactors = false}};
  uint32_t moved = 0;  // the loop's alone
  int waiting = 0;
  std::vector<uint64_t> seconds(SECONDS);
  size_t second = 0;
  scoped_timer marker;  // the loop's alone
  loop.run([&] {
    init_socket_proxy_speed_limit({.received = [&] { return moved; }, .sent = [] { return 0U; }});
    sl_set_speed_limit({.download = LIMIT / 1_KiB});
  });
  const auto keep_four_waiting = [&] {
    while (waiting < 4) {
      ++waiting;
      speed_limit_add_recv_request({.length = REQUEST, .release = [&] {
                                      --waiting;
                                      moved += REQUEST;
                                      seconds.at(second) += REQUEST;
                                    }});
    }
  };
  for (second = 0; second < SECONDS; ++second) {
    for (int tick = 0; tick < 5; ++tick) {
      loop.run(keep_four_waiting);
      advance_clock(200ms);
      // A timer armed once the clock has moved falls due with the limiter's tick or after it, and the loop
      // fires what is due in order of time: when the marker has fired, so has the tick.
      loop.run([&] { marker.start_once(1ms, [] {}); });
      ASSERT_TRUE(loop.run_until([&] { return !marker.is_running(); }));
    }
  }
  loop.run(uninit_socket_proxy_speed_limit);
  // A tick that a busy machine runs late moves its release into the next second, so steadiness is judged
  // over ten seconds at a time.
  constexpr size_t WINDOW = 10;
  for (size_t from = 0; from < SECONDS; from += WINDOW) {
    SCOPED_TRACE(from);
    const uint64_t taken =
        std::accumulate(seconds.begin() + from, seconds.begin() + from + WINDOW, uint64_t{0});
    EXPECT_GE(taken, WINDOW * LIMIT * 85 / 100);
    EXPECT_LE(taken, WINDOW * LIMIT * 115 / 100);
  }
  const double mean =
      static_cast<double>(std::accumulate(seconds.begin(), seconds.end(), uint64_t{0})) / SECONDS;
  EXPECT_NEAR(mean, static_cast<double>(LIMIT), 0.03 * LIMIT);
}

}  // namespace
}  // namespace dravex
