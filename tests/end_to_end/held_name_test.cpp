// A download that a task of the engine holds is continued by that task alone, even while it is stopped.
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr const char* NAME = "big.bin";

class HeldName : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server{"location /slow/ { alias files/; limit_rate 4m; }"};
};

TEST_F(HeldName, AStoppedTaskKeepsItsDownloadFromAContinuationOfAnotherFile) {
  const std::string big = random_bytes(40'000'000, 44);
  server.put("big.bin", big);
  server.put("other.bin", random_bytes(30'000'000, 45));
  const std::string big_url = server.url("slow/big.bin");

  const uint32_t first = start({.url = big_url, .name = NAME});
  ASSERT_TRUE(wait_for_task(first, [](const og_task_info& info) { return info.written_size > 0; }));
  ASSERT_TRUE(wait_until([&] { return !recorded_units(folder.path(), NAME).empty(); }));
  ASSERT_EQ(og_stop_task(first), SUCCESS);

  uint32_t second = 0;
  EXPECT_EQ(
      create_task(folder.path(), {.url = server.url("slow/other.bin"), .name = NAME, .resume = true}, second),
      DT_ERR_ORIGIN_RESOURCE_EXIST);
  EXPECT_EQ(second, 0U);
  if (second != 0) {
    // What a host that took the answer would do next.
    EXPECT_EQ(og_start_task(second), SUCCESS);
    EXPECT_TRUE(wait_for_task(second, [](const og_task_info& info) { return info.written_size > 0; }));
    end_task(second);
  }

  // Deleting the first records its progress, from which the download goes on to the right file.
  EXPECT_EQ(og_delete_task(first), SUCCESS);
  const download_outcome outcome = download({.url = server.url("big.bin"), .name = NAME, .resume = true});
  EXPECT_TRUE(outcome.delivered(big));
}

}  // namespace
}  // namespace dravex::test
