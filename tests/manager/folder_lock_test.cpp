#include "manager/folder_lock.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.h"

namespace dravex {
namespace {

// A second claim is refused whoever makes it, this process included, until the first lets go.
TEST(FolderLock, HoldsTheFolderForOneClaimAtATime) {
  const test::temp_dir dir;
  folder_lock first;
  ASSERT_EQ(first.take(dir.path()), SUCCESS);
  folder_lock second;
  EXPECT_EQ(second.take(dir.path()), OGM_STATE_FOLDER_IN_USE);
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_EQ(second.take(dir.path()), SUCCESS);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{std::string{FOLDER_LOCK_NAME}});
  struct stat status {};
  ASSERT_EQ(::stat((dir / FOLDER_LOCK_NAME).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

}  // namespace
}  // namespace dravex
