#include "manager/manager_loop.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(ManagerLoop, RunsPostedCallsOneAtATimeOnItsThread) {
  ASSERT_EQ(zo_start_asyn_frame([] { return SUCCESS; }, [] {}), SUCCESS);
  EXPECT_EQ(zo_start_asyn_frame([] { return SUCCESS; }, [] {}), ALREADY_OG_INIT);
  std::atomic<int> inside = 0;
  std::atomic<int> overlaps = 0;
  std::vector<std::thread> callers;
  for (uint32_t i = 1; i <= 8; ++i) {
    callers.emplace_back([&, i] {
      for (int call = 0; call < 20; ++call) {
        const result code = zo_post_function([&] {
          if (!zo_is_manager_thread() || inside++ != 0) ++overlaps;
          --inside;
          return static_cast<result>(i);
        });
        EXPECT_EQ(code, static_cast<result>(i));
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(overlaps, 0);
  zo_stop_asyn_frame();
  EXPECT_EQ(zo_post_function([] { return SUCCESS; }), FAILURE);
}

TEST(ManagerLoop, AFailedStartAnswersItsErrorToEveryLaterCall) {
  EXPECT_EQ(zo_start_asyn_frame([] { return INVALID_FILE_PATH; }, [] {}), INVALID_FILE_PATH);
  EXPECT_EQ(zo_get_critical_error(), INVALID_FILE_PATH);
  EXPECT_EQ(zo_post_function([] { return SUCCESS; }), INVALID_FILE_PATH);
  // A new start clears it.
  ASSERT_EQ(zo_start_asyn_frame([] { return SUCCESS; }, [] {}), SUCCESS);
  EXPECT_EQ(zo_get_critical_error(), SUCCESS);
  zo_stop_asyn_frame();
}

}  // namespace
}  // namespace dravex
