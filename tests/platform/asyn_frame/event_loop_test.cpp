/*
 * Drives the event loop as its callers do: threads outside it post closures and wait for their
 * results while the loop is started, stopped, broken and restarted. Each result must come back to
 * the call that waits for it, either from the closure or from the error that ended the loop or a
 * reactor. After a critical error the order is stop, clear the error with SUCCESS, then start
 * again. Thread and descriptor counts show that a stopped loop leaves nothing behind.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "platform/asyn_frame/messages.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/os/customed_interface.h"
#include "platform/os/thread.h"
#include "support/process_counts.h"
#include "support/running_loop.h"
#include "support/waiting.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t LOOP_THREADS = 7;

result succeed() {
  return SUCCESS;
}

// Occupies places in the thread table.
class parked_threads {
 public:
  // The vector gets its final size first, so the handles filled in by ka_create_task never move.
  explicit parked_threads(size_t count) : threads_(count) {
    for (task_thread& thread : threads_)
      EXPECT_EQ(ka_create_task([this] { released_.wait(); }, thread), SUCCESS);
  }
  // The threads must be let go here, before the members are destroyed; threads_ then goes before
  // the latch that its threads wait on.
  ~parked_threads() { released_.count_down(); }

 private:
  std::latch released_{1};
  std::vector<task_thread> threads_;
};

TEST(EventLoop, ServesSeventeenPostersAcrossAHundredRestartsAndLeavesNothing) {
  event_loop loop;
  int served = 0;  // only the loop's threads touch it
  std::atomic<int> answered = 0;
  constexpr int POSTERS = 17;
  std::vector<std::jthread> posters;
  posters.reserve(POSTERS);
  for (int i = 0; i < POSTERS; ++i) {
    posters.emplace_back([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        ignore_result(post_message_from_other_thread(loop, [] {}));
        // END_OF_FILE marks that the closure itself ran. A poster that gets another code, as
        // between two runs of the loop, pauses for 1 ms and tries again.
        const result code = post_and_wait(loop, [&] { return ++served, END_OF_FILE; });
        if (code == END_OF_FILE) {
          ++answered;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
      }
    });
  }
  // Both baselines are taken with the posters already running and the loop not yet started, so
  // what a run adds must be gone after the last stop.
  const size_t threads = test::thread_count();
  const size_t descriptors = test::open_descriptor_count();

  for (int cycle = 0; cycle < 100; ++cycle) {
    if (cycle == 50) {
      // The thread table holds sixteen, so twelve parked threads leave four places for a loop that
      // needs seven. The block ends their life before the proper start below.
      const parked_threads others{12};  // the third file worker finds no room
      ASSERT_EQ(start_asyn_frame(loop, {.with_reactors = true}), from_errno(EAGAIN));
      // The failed start leaves its error in the loop, and it is cleared before the next start.
      set_critical_error(loop, SUCCESS);
    }
    ASSERT_EQ(start_asyn_frame(loop, {.with_reactors = true}), SUCCESS);
    ASSERT_EQ(ka_get_task_ids({}), LOOP_THREADS);
    const int before = answered;
    // This waits for at least eighteen new answers. With seventeen posters, at least one of them
    // has then been answered twice.
    ASSERT_TRUE(test::wait_until([&] { return answered > before + 17; }));
    stop_asyn_frame(loop);
  }
  EXPECT_EQ(ka_get_task_ids({}), 0);
  EXPECT_TRUE(test::wait_until([&] { return test::thread_count() == threads; }));
  EXPECT_EQ(test::open_descriptor_count(), descriptors);
  // Clearing the vector asks the posters to stop and joins them, so neither counter moves any
  // more. A closure that ran while its poster was told something else would leave served above
  // answered.
  posters.clear();
  EXPECT_EQ(served, answered);
}

TEST(EventLoop, StartsAgainAfterAFailedStartButNotWhileItRuns) {
  event_loop loop;
  bool stop_hook_ran = false;
  // The failure of init becomes the result of the start. The stop after it is allowed, but must
  // not run uninit, since init never succeeded.
  EXPECT_EQ(
      start_asyn_frame(loop, {.init = [] { return OUT_OF_MEMORY; }, .uninit = [&] { stop_hook_ran = true; }}),
      OUT_OF_MEMORY);
  stop_asyn_frame(loop);
  EXPECT_FALSE(stop_hook_ran);
  EXPECT_EQ(start_asyn_frame(loop, {}), SUCCESS);
  EXPECT_EQ(start_asyn_frame(loop, {}), ALREADY_OG_INIT);
}

TEST(EventLoop, ItsDeathReleasesTheCallerWithTheCriticalError) {
  event_loop loop;
  bool abandoned = false;
  ASSERT_EQ(start_asyn_frame(loop, {.abandon = [&] { abandoned = true; }}), SUCCESS);
  // The exception leaves the closure and ends the loop. The waiting caller gets it as
  // OUT_OF_MEMORY, and the abandon hook has to run before that caller is released, as the plain
  // flag is read right after.
  EXPECT_EQ(post_and_wait(loop, []() -> result { throw std::bad_alloc{}; }), OUT_OF_MEMORY);
  EXPECT_TRUE(abandoned);
  // The loop keeps its critical error, so a later call gets the same code and not the SUCCESS of
  // its closure.
  EXPECT_EQ(post_and_wait(loop, succeed), OUT_OF_MEMORY);

  stop_asyn_frame(loop);
  set_critical_error(loop, SUCCESS);
  ASSERT_EQ(start_asyn_frame(loop, {}), SUCCESS);
  EXPECT_EQ(post_and_wait(loop, succeed), SUCCESS);
}

TEST(EventLoop, ADeadReactorReleasesTheCallerThatWaitsForItAndTheLoopGoesOn) {
  const dravex_open_fn failing_open = [](const char*, uint32_t, int32_t*) -> uint32_t {
    throw std::bad_alloc{};
  };
  ASSERT_EQ(set_customed_interface(DRAVEX_SLOT_OPEN, reinterpret_cast<void*>(failing_open)), SUCCESS);
  // Later tests of this process open files, once the loop has stopped.
  struct emptied_at_the_end {
    emptied_at_the_end() = default;
    emptied_at_the_end(const emptied_at_the_end&) = delete;
    emptied_at_the_end& operator=(const emptied_at_the_end&) = delete;
    ~emptied_at_the_end() { clear_customed_interface(DRAVEX_SLOT_OPEN); }
    emptied_at_the_end(emptied_at_the_end&&) = delete;
    emptied_at_the_end& operator=(emptied_at_the_end&&) = delete;
  } const host_leaves;
  // Declared after the guard, so the loop is destroyed first and the open function is taken out
  // when no reactor can call it.
  test::running_loop running;
  const auto open_then_signal = [](posted_call call) {
    post_operation(NO_DESCRIPTOR, fs_open_param{.path = "any"}, NO_TIMEOUT,
                   [call](fs_open_param&, const completion& done) { signal_sevent_handle(call, done.code); });
  };
  // The throw happens in the reactor, not in the loop, so only the operation ends with the error;
  // the next call shows that the loop still answers.
  EXPECT_EQ(post_and_wait_for_signal(running.loop(), open_then_signal), OUT_OF_MEMORY);
  EXPECT_EQ(post_and_wait(running.loop(), succeed), SUCCESS);
}

TEST(PostedCall, EndsAtItsOwnSignalOnly) {
  test::running_loop running{{}};
  posted_call earlier;
  const auto signal_at_once = [&](posted_call call) { signal_sevent_handle(earlier = call, SUCCESS); };
  const auto signal_later = [&](posted_call call) {
    // The first call has already returned when it is signalled again. If that signal reached the
    // second call, the wait would end with FAILURE instead of the END_OF_FILE that comes 30 ms
    // later.
    signal_sevent_handle(earlier, FAILURE);
    start_timer([call](const completion&) { signal_sevent_handle(call, END_OF_FILE); }, 1, 30ms);
  };
  EXPECT_EQ(post_and_wait_for_signal(running.loop(), signal_at_once), SUCCESS);
  EXPECT_EQ(post_and_wait_for_signal(running.loop(), signal_later), END_OF_FILE);
}

TEST(EventLoop, StopsEvenWhenItIsNeverIdle) {
  // The callback ignores its completion and starts another timer whatever the code is, so a timer
  // is due at each turn. A stop that waited for an idle loop would never return.
  std::function<void(const completion&)> again = [&](const completion&) {
    start_timer(again, 1, IMMEDIATELY);
  };
  test::running_loop running{{}};
  running.run([&] { again({}); });
  stop_asyn_frame(running.loop());
  EXPECT_FALSE(is_asyn_frame_running(running.loop()));
}

TEST(Threads, AreListedByKernelIdUntilTheyEndAndASeventeenthIsRefused) {
  auto first = std::make_unique<parked_threads>(1);
  test::running_loop second{{}};
  uint32_t second_id = 0;
  second.run([&] { second_id = ka_get_self_taskid(); });
  // One parked thread, the thread of the second loop and these fourteen fill the sixteen places.
  const parked_threads others{14};
  task_thread refused;
  EXPECT_EQ(ka_create_task([] {}, refused), from_errno(EAGAIN));

  first.reset();
  std::array<uint32_t, 1> ids{};
  // The return value counts all listed threads, 1 + 14 here, although the array has room for one
  // id. The second thread has moved to the front, so ending the first keeps the order of the rest.
  EXPECT_EQ(ka_get_task_ids(ids), 15);
  EXPECT_EQ(ids[0], second_id);
}

}  // namespace
}  // namespace dravex
