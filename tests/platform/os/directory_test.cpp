#include "platform/os/directory.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/file_faults.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::file_op;

TEST(Directory, ProbesTheDirectoryItselfForWriting) {
  test::temp_dir dir;
  ASSERT_EQ(ka_mkdir(dir / "x/y/z"), SUCCESS);
  test::file_faults faults;
  ASSERT_EQ(ka_test_path_writable(dir / "x/y"), SUCCESS);
  ASSERT_EQ(faults.count(file_op::REMOVE), 1U);
  const auto calls = faults.calls();
  const auto removal = std::ranges::find(calls, file_op::REMOVE, &test::file_call::op);
  EXPECT_EQ(std::filesystem::path{removal->path}.parent_path().string(), dir / "x/y");
  EXPECT_EQ(ka_test_path_writable(""), FAILURE);
}

TEST(Directory, RenamesWithoutReplacingUnlessToldTo) {
  test::temp_dir dir;
  test::write_file(dir / "a", "new");
  test::write_file(dir / "b", "old");
  EXPECT_EQ(ka_rename_file(dir / "a", dir / "b"), FAILURE);
  EXPECT_EQ(test::read_file(dir / "b"), "old");
  ASSERT_EQ(ka_rename_over(dir / "a", dir / "b"), SUCCESS);
  EXPECT_EQ(test::read_file(dir / "b"), "new");
  EXPECT_FALSE(test::file_exists(dir / "a"));
}

TEST(Directory, TreeWalksRemoveLinksButNeverWhatTheyPointAt) {
  test::temp_dir dir;
  test::write_file(dir / "outside/keep", "kept");
  test::write_file(dir / "tree/sub/file", "1234");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/sub/link");
  uint64_t total = 0;
  ASSERT_EQ(ka_get_sub_files_total_size(dir / "tree", total), SUCCESS);
  EXPECT_GE(total, 4U);
  EXPECT_EQ(ka_get_total_number_of_files_in_dir(dir / "tree"), 2U);

  ASSERT_EQ(ka_delete_dir(dir / "tree"), SUCCESS);
  EXPECT_FALSE(test::file_exists(dir / "tree"));
  EXPECT_EQ(test::read_file(dir / "outside/keep"), "kept");
}

TEST(Directory, ListsWhatFitsAndCountsTheRest) {
  test::temp_dir dir;
  for (const char* name : {"1", "2", "3"}) test::write_file(dir / name, "");
  std::array<directory_entry, 2> entries{};
  uint32_t count = 0;
  EXPECT_EQ(ka_get_sub_files(dir.path(), entries, count), BUFFER_OVERFLOW);
  EXPECT_EQ(count, 2U);
  ASSERT_EQ(ka_get_sub_files(dir.path(), {}, count), SUCCESS);
  EXPECT_EQ(count, 3U);
  EXPECT_EQ(ka_mkdir(dir / std::string(256, 'n')), from_errno(ENAMETOOLONG));
}

TEST(Directory, FreeRoomSaturatesInsteadOfWrapping) {
  EXPECT_EQ(saturated_kib(4, 4096), 16U);
  EXPECT_EQ(saturated_kib(uint64_t{1} << 32, 4096), UINT32_MAX) << "16 TiB";
  EXPECT_EQ(saturated_kib(uint64_t{1} << 30, 4096), UINT32_MAX) << "exactly 4 TiB";
  uint32_t free_kib = 0;
  EXPECT_EQ(ka_get_free_disk("/", free_kib), SUCCESS);
  EXPECT_GT(free_kib, 0U);
}

}  // namespace
}  // namespace dravex
