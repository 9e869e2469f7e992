// Two downloads of one name into one folder, through the exports: the finished file that the first leaves for
// the host under "<name>.tmp" keeps the name, and the second finishes under one of its own.
#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class FinishedNames : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server;
};

TEST_F(FinishedNames, ASecondDownloadOfTheNameNeverReplacesTheFirstOnesFile) {
  const std::string first_content = random_bytes(200000, 1);
  const std::string second_content = random_bytes(200000, 2);
  const uint32_t first = start({.url = server.put("first.bin", first_content), .name = "movie.mkv"});
  ASSERT_TRUE(wait_for_task(first, [](const og_task_info& info) { return info.state != OG_TASK_RUNNING; }));
  ASSERT_EQ(task_info(first).state, OG_TASK_SUCCESS);

  const download_outcome second =
      download({.url = server.put("second.bin", second_content), .name = "movie.mkv"});
  EXPECT_TRUE(second.delivered(second_content));
  EXPECT_NE(second.name, "movie.mkv");
  EXPECT_EQ(task_info(first).state, OG_TASK_SUCCESS);
  EXPECT_TRUE(read_file(folder / "movie.mkv.tmp") == first_content);
  end_task(first);
}

}  // namespace
}  // namespace dravex::test
