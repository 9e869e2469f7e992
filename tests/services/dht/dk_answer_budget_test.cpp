#include "services/dht/dk_answer_budget.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/os/clock.h"

namespace dravex {
namespace {

using namespace std::chrono_literals;

TEST(AnswerBudget, GivesEachAddressItsBurstThenItsRate) {
  // The clock also runs between the calls: a refusal asks for more than a busy machine's pause refills.
  constexpr size_t MORE_THAN_A_PAUSE_REFILLS = 256;
  dk_answer_budget budget;
  EXPECT_TRUE(budget.take(1, DK_ANSWERS_TO_ONE_ADDRESS.burst));
  EXPECT_FALSE(budget.take(1, MORE_THAN_A_PAUSE_REFILLS));
  EXPECT_TRUE(budget.take(2, 100)) << "another address has a budget of its own";
  advance_clock(1s);
  EXPECT_TRUE(budget.take(1, DK_ANSWERS_TO_ONE_ADDRESS.per_second));
  EXPECT_FALSE(budget.take(1, MORE_THAN_A_PAUSE_REFILLS));
}

TEST(AnswerBudget, BoundsAllAddressesTogetherAndHowManyItHolds) {
  dk_answer_budget budget;
  uint64_t given = 0;
  for (uint64_t peer = 0; peer < 100; ++peer) {
    if (budget.take(peer, 1024)) given += 1024;
  }
  EXPECT_EQ(given, DK_ANSWERS_IN_ALL.burst);

  constexpr size_t MOST = 4;
  dk_answer_budget few{MOST};
  for (uint64_t peer = 0; peer < MOST; ++peer) ASSERT_TRUE(few.take(peer, 1000)) << peer;
  EXPECT_FALSE(few.take(MOST, 1)) << "no room for one more address while all are in use";
  advance_clock(1s);  // the buckets have filled again, and are forgotten
  EXPECT_TRUE(few.take(MOST, 1));
}

}  // namespace
}  // namespace dravex
