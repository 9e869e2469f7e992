// What a task shows of itself.
#include <gtest/gtest.h>

#include "core/download_task/download_task.h"

namespace dravex::test {
namespace {

TEST(TaskSpeed, IsShownWithATenthMoreAtAnyRate) {
  for (const auto& [measured, shown] :
       {std::pair{1000U, 1100U}, {99U, 108U}, {50'000'000U, 55'000'000U}, {UINT32_MAX, UINT32_MAX}}) {
    EXPECT_EQ(dt_reported_speed(measured), shown) << measured;
  }
}

}  // namespace
}  // namespace dravex::test
