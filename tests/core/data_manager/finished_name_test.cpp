// A finished download takes "<name>.tmp" only where nothing has that name: a file that appeared there while
// it downloaded is somebody else's finished download or the user's, and stays as it is.
#include <gtest/gtest.h>

#include "core/data_manager/download_fixture.h"
#include "platform/bytes.h"

namespace dravex {
namespace {

TEST(FinishedName, NeverFinishesOverAFileThatTookTheNameMeanwhile) {
  test::temp_dir dir;
  test::running_loop loop;
  test::download fetch{loop, dir, test::random_bytes(1_MiB + 5)};
  fetch.start();
  const std::vector<range> runs = test::pieces_of(fetch.content.size());
  // The first piece gives the download its name.
  fetch.put(runs.front());
  test::write_file(fetch.finished_path(), "another download's finished file");
  fetch.put_all({runs.begin() + 1, runs.end()});
  EXPECT_NE(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_TRUE(test::read_file(fetch.finished_path()) == "another download's finished file");
  // Whole, and still there to finish from once the name is free.
  EXPECT_TRUE(test::read_file(fetch.data_path()) == fetch.content);
  EXPECT_TRUE(test::file_exists(fetch.cfg_path()));
}

}  // namespace
}  // namespace dravex
