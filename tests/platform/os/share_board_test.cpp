#include "platform/os/share_board.h"

#include <array>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(ShareBoard, ReadersOnManyThreadsNeverSeeAHalfWrittenRow) {
  rw_sharebrd<std::array<uint64_t, 16>> board;
  std::atomic<bool> done = false;
  std::atomic<uint64_t> reads = 0;
  constexpr int READERS = 4;
  std::vector<std::jthread> readers;
  readers.reserve(READERS);
  for (int i = 0; i < READERS; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        if (const auto row = board.begin_read_data()) {
          const uint64_t first = row->front();
          for (const uint64_t value : *row) ASSERT_EQ(value, first);
          ++reads;
        }
        std::this_thread::yield();
      }
    });
  }
  uint64_t written = 0;
  const auto busy_enough = [&] { return written >= 1000 && reads >= 1000; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
  for (uint64_t version = 1; !busy_enough() && std::chrono::steady_clock::now() < deadline; ++version) {
    std::this_thread::yield();
    if (auto row = board.begin_write_data()) {
      row->fill(version);
      ++written;
    } else {
      EXPECT_EQ(row.status(), LOCK_SHAREBRD_FAILED);
    }
  }
  done = true;
  readers.clear();
  EXPECT_TRUE(busy_enough()) << written << " writes, " << reads << " reads";

  // A reader holds writers off until it lets go, and another reader may join it.
  {
    const auto reading = board.begin_read_data();
    ASSERT_TRUE(reading);
    EXPECT_TRUE(board.begin_read_data());
    EXPECT_FALSE(board.begin_write_data());
  }
  const auto writing = board.begin_write_data();
  ASSERT_TRUE(writing);
  EXPECT_FALSE(board.begin_read_data());
}

}  // namespace
}  // namespace dravex
