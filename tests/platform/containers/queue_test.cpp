#include "platform/containers/queue.h"

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(Queue, GrowsItsReserveUnderLoadAndNeverShrinksBelowTheFirst) {
  queue<int> values{16};
  for (int value = 0; value < 16; ++value) ASSERT_EQ(values.push_without_alloc(value), SUCCESS);
  int one_too_many = 16;
  EXPECT_EQ(values.push_without_alloc(one_too_many), QUEUE_NO_ROOM);

  for (int i = 0; i < 12; ++i) values.adapt_reserve();
  EXPECT_EQ(values.room(), 8);

  EXPECT_TRUE(values.withdraw(0));
  for (int value = 1; value < 16; ++value) EXPECT_EQ(values.pop(), value);
  EXPECT_FALSE(values.pop());
  for (int i = 0; i < 100; ++i) values.adapt_reserve();
  EXPECT_EQ(values.room(), 16);
}

}  // namespace
}  // namespace dravex
