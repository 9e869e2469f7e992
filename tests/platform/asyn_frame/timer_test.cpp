/*
 * Checks timers on three levels: the bare wheel against a simple model, timers started in a
 * running loop, and scoped timers that own their action. The loop tests record each callback as a
 * pair of its code and the callbacks left, so a whole history is compared at once. Hour-long
 * timers fire without waiting because the tests advance the clock themselves. Timers are started
 * and cancelled in closures on the loop, and the records are declared before the loop so that they
 * outlive it.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/asyn_frame/timer_wheel.h"
#include "platform/os/clock.h"
#include "support/running_loop.h"
#include "support/waiting.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto HOUR = 1h;

TEST(TimerWheel, AgreesWithASortedListAcrossStallsAndTheClocksWrap) {
  struct armed {
    uint64_t due_tick;
    msg_id id;
    timer_slot slot;
  };
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random{3};
  // Starts 65,536 ms before a 32-bit clock wraps. The model counts on in 64 bits, while the wheel
  // is given only the low 32 and has to bridge the wrap itself.
  uint64_t now = 0xFFFF0000;
  timer_wheel wheel{static_cast<uint32_t>(now)};
  std::vector<armed> model;
  for (msg_id id = 1; id < 20000; ++id) {
    // Two of three timeouts stay below 30 ms; each third id may get up to 4,999 ms, which spreads
    // the entries over near and far ticks.
    const uint32_t timeout = random() % (id % 3 ? 30 : 5000);
    // A tick is 10 ms and the due time is rounded down to it: a timer due at 1,239 ms belongs to
    // tick 123 and is reported as due at 1,230.
    model.push_back(
        {(now + timeout) / 10, id, put_into_timer(wheel, std::chrono::milliseconds{timeout}, id)});
    if (random() % 4 == 0) {
      const auto victim = model.begin() + static_cast<int>(random() % model.size());
      erase_from_timer(wheel, victim->slot, victim->id);
      model.erase(victim);
    }
    refresh_timer(wheel, static_cast<uint32_t>(now - 5000));  // a step back counts for nothing
    // Steps are at most 11 ms, except that each 200th may jump by up to 2,999 ms, like a loop that
    // stalled.
    now += random() % (id % 200 ? 12 : 3000);
    refresh_timer(wheel, static_cast<uint32_t>(now));
    const auto earliest = std::ranges::min_element(model, {}, &armed::due_tick);
    ASSERT_EQ(next_due_time(wheel),
              earliest == model.end() ? std::nullopt : std::optional{earliest->due_tick * 10});
    // About half of the rounds leave expired timers in the wheel, so a later pop has to collect
    // those of several refreshes.
    if (random() % 2) continue;

    // The sort is stable, so timers of the same tick stay in the order in which they were started.
    // The wheel must return exactly this order.
    std::ranges::stable_sort(model, {}, &armed::due_tick);
    std::vector<msg_id> due;
    for (; !model.empty() && model.front().due_tick <= now / 10; model.erase(model.begin())) {
      due.push_back(model.front().id);
    }
    ASSERT_EQ(pop_all_expire_timer(wheel), due);
  }
}

using calls = std::vector<std::pair<result, int>>;

// The returned callback refers to the list and does not own it.
auto record_into(calls& seen) {
  return [&seen](const completion& done) { seen.emplace_back(done.code, done.callbacks_left); };
}

TEST(Timer, CountsDownAndEndsWithOneCancel) {
  calls counted, immediate, self_cancelled, never;
  test::running_loop loop{{}};
  loop.run([&] {
    start_timer(record_into(counted), 3, 15ms);
    start_timer(record_into(immediate), 5, IMMEDIATELY);
    const auto cancel_self = [&](const completion& done) {
      record_into(self_cancelled)(done);
      cancel_timer(done.id);
    };
    start_timer(cancel_self, REPEAT_FOREVER, 1ms);
    // A timer with NO_TIMEOUT never fires, so the cancel is the only thing that can call it back.
    cancel_timer(start_timer(record_into(never), 1, NO_TIMEOUT));
  });
  ASSERT_TRUE(loop.run_until([&] { return counted.size() == 3; }));
  // Three firings count down 2, 1, 0. An immediate timer fires once with 0 left although 5 were
  // asked for, and a timer that cancels itself gets one last call with CANCELLED.
  EXPECT_EQ(counted, (calls{{TIMED_OUT, 2}, {TIMED_OUT, 1}, {TIMED_OUT, 0}}));
  EXPECT_EQ(immediate, (calls{{TIMED_OUT, 0}}));
  EXPECT_EQ(self_cancelled, (calls{{TIMED_OUT, REPEAT_FOREVER}, {CANCELLED, 0}}));
  EXPECT_EQ(never, (calls{{CANCELLED, 0}}));
}

TEST(Timer, ACancelFromTheSameTickWinsAndACriticalErrorReplacesTheFiring) {
  calls cancelled, fired;
  msg_id second = NO_MESSAGE;
  test::running_loop loop{{}};
  loop.run([&] {
    // All three timers fall due together. This one runs first and cancels the second, which must
    // then report CANCELLED and not its firing. The id is read when the callback runs, after the
    // next statement has set it.
    start_timer([&](const completion&) { cancel_timer(second); }, 1, HOUR);
    second = start_timer(record_into(cancelled), REPEAT_FOREVER, HOUR);
    start_timer(record_into(fired), 1, HOUR);
  });
  loop.run([&] {
    // The error is set in the same closure that moves the clock, so it is in place before a timer
    // can fire.
    set_critical_error(loop.loop(), OUT_OF_MEMORY);
    advance_clock(HOUR);
  });
  ASSERT_TRUE(loop.run_until([&] { return !fired.empty(); }));
  EXPECT_EQ(cancelled, (calls{{CANCELLED, 0}}));
  EXPECT_EQ(fired, (calls{{OUT_OF_MEMORY, 0}}));
}

TEST(Timer, KeepsTimeWhileTheWallClockIsSetBackAndForward) {
  std::atomic<int> ticks = 0;
  calls hourly;
  test::running_loop loop{{}};
  loop.run([&] {
    start_timer([&](const completion&) { ++ticks; }, REPEAT_FOREVER, 5ms);
    start_timer(record_into(hourly), 1, HOUR);
  });
  // Back one hour, forward two, back one: the wall clock ends where it began. The short timer must
  // go on ticking after each step, and the hourly one must not fire on the jump ahead.
  for (const std::chrono::milliseconds step : {-HOUR, 2 * HOUR, -HOUR}) {
    SCOPED_TRACE(step.count());
    step_wall_clock(step);
    const int seen = ticks;
    EXPECT_TRUE(test::wait_until([&] { return ticks >= seen + 3; }));
  }
  // The list is filled by callbacks on the loop, so it is looked at there too.
  loop.run([&] { EXPECT_TRUE(hourly.empty()); });
  advance_clock(HOUR);
  ASSERT_TRUE(loop.run_until([&] { return !hourly.empty(); }));
  EXPECT_EQ(hourly, (calls{{TIMED_OUT, 0}}));
}

TEST(ScopedTimer, NeverRunsAnActionThatWasReplacedOrWhoseOwnerHasGone) {
  std::string ran;
  auto dying = std::make_unique<scoped_timer>();
  scoped_timer restarted;
  test::running_loop loop{{}};
  loop.run([&] {
    // Replaced within the same closure, before the loop gets a chance to fire it, even though it
    // is due at once.
    restarted.start_once(IMMEDIATELY, [&] { ran += "replaced "; });
    dying->start_repeating(1ms, [&] {
      ran += "dying ";
      // The action destroys the timer that is running it. The timer must bear that and, though
      // repeating, never run again.
      dying.reset();
    });
    restarted.start_once(40ms, [&] { ran += "last"; });
  });
  ASSERT_TRUE(loop.run_until([&] { return !restarted.is_running(); }));
  EXPECT_EQ(ran, "dying last");
}

TEST(ScopedTimer, SkipsTheFiringsOfALoopWithACriticalErrorOnlyWhenAsked) {
  int skipping_runs = 0;
  int closing_runs = 0;
  calls sentinel;
  scoped_timer skipping;
  scoped_timer closing;
  test::running_loop loop{{}};
  loop.run([&] {
    skipping.start_repeating(
        HOUR, [&] { ++skipping_runs; }, timer_firings::while_sound);
    closing.start_repeating(HOUR, [&] { ++closing_runs; });
    // Started last for the same hour, so its callback shows that the two scoped timers have had
    // their turn. It counts two firings, one for each advance of the clock.
    start_timer(record_into(sentinel), 2, HOUR);
  });
  loop.run([&] {
    set_critical_error(loop.loop(), OUT_OF_MEMORY);
    advance_clock(HOUR);
  });
  ASSERT_TRUE(loop.run_until([&] { return sentinel.size() == 1; }));
  EXPECT_EQ(skipping_runs, 0);
  EXPECT_EQ(closing_runs, 1);
  // A skipped firing does not end the repetition: with the error cleared, the next hour runs the
  // action. The other timer has run in both hours, hence 1 and 2.
  EXPECT_TRUE(skipping.is_running());

  loop.run([&] {
    set_critical_error(loop.loop(), SUCCESS);
    advance_clock(HOUR);
  });
  ASSERT_TRUE(loop.run_until([&] { return sentinel.size() == 2; }));
  EXPECT_EQ(skipping_runs, 1);
  EXPECT_EQ(closing_runs, 2);
  loop.run([&] {
    skipping.cancel();
    closing.cancel();
  });
}

}  // namespace
}  // namespace dravex
