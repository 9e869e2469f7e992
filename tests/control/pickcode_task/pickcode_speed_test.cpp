#include "control/pickcode_task/pickcode_speed.h"

#include <gtest/gtest.h>

namespace dravex::test {
namespace {

TEST(PickcodeSpeed, HoldsTheLastSpeedForAMinuteThenShowsNone) {
  pickcode_speed speed;
  EXPECT_EQ(speed.report(0, 0), 0U) << "nothing measured yet";
  EXPECT_EQ(speed.report(5000, 0), 5000U);
  for (int second = 1; second < 60; ++second) ASSERT_EQ(speed.report(0, 0), 5000U) << second;
  EXPECT_EQ(speed.report(0, 0), 0U);
  EXPECT_EQ(speed.report(0, 0), 0U);
  EXPECT_EQ(speed.report(7000, 0), 7000U) << "a new speed is held afresh";
  EXPECT_EQ(speed.report(0, 0), 7000U);
}

TEST(PickcodeSpeed, WithoutAnEngineSpeedShowsTwiceItsOwnGrowth) {
  pickcode_speed speed;
  const uint32_t measured = speed.report(0, 30000);
  EXPECT_GT(measured, 0U) << "small files have no engine row, yet they move";
  EXPECT_EQ(measured % 2, 0U);
  EXPECT_EQ(speed.report(0, 0), measured) << "held between files";
  EXPECT_EQ(speed.report(4000, 30000), 4000U) << "an engine's own speed comes first";
}

}  // namespace
}  // namespace dravex::test
