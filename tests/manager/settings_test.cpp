#include "manager/settings.h"

#include <gtest/gtest.h>

#include "support/file_faults.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::read_file;
using test::temp_dir;
using test::write_file;

class Settings : public ::testing::Test {
 protected:
  void TearDown() override { ignore_result(zo_settings_uninitialize()); }
  temp_dir dir_;
};

TEST_F(Settings, ReadsTrimmedLinesAndWritesThemBack) {
  write_file(
      dir_ / "quib.cfg",
      "  quib.max_running_task_num = 7 \r\nno equals sign\nquib.task_auto_start=1\nquib.task_auto_start=0\n"
      "quib.torn=1");
  ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
  EXPECT_EQ(zo_settings_get_int(setting::MAX_RUNNING_TASKS, 5), 7);
  EXPECT_TRUE(zo_settings_get_bool(setting::TASK_AUTO_START, false));       // the first of two wins
  EXPECT_EQ(zo_settings_get_int(setting::HTTP_SERVER_PORT, 11500), 11500);  // added with its default
  EXPECT_FALSE(zo_settings_peek("quib.torn"));
  ASSERT_EQ(zo_settings_set_int(setting::DOWNLOAD_SPEED_LIMIT, -1), SUCCESS);
  EXPECT_EQ(read_file(dir_ / "quib.cfg"),
            "quib.max_running_task_num=7\nquib.task_auto_start=1\nquib.task_auto_start=0\n"
            "quib.http_server_port=11500\nquib.download_speed_limit=-1\n");
}

TEST_F(Settings, RefusesLineBreaksThatWouldAddSettings) {
  ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
  EXPECT_EQ(zo_settings_set_str("quib.a", "1\nquib.store_key=0"), INVALID_ARGUMENT);
  EXPECT_EQ(zo_settings_set_str("quib.a\r", "1"), INVALID_ARGUMENT);
  EXPECT_FALSE(zo_settings_peek(setting::STORE_KEY));
  EXPECT_FALSE(zo_settings_peek("quib.a"));
}

TEST_F(Settings, KeepsALongDownloadPathWhole) {
  ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
  const std::string path = "/" + std::string(510, 'p');
  ASSERT_EQ(zo_settings_set_str(setting::DEFAULT_DOWNLOAD_PATH, path), SUCCESS);
  ASSERT_EQ(zo_settings_uninitialize(), SUCCESS);
  ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
  EXPECT_EQ(zo_settings_get_str(setting::DEFAULT_DOWNLOAD_PATH, ""), path);
}

// A host sets its values at each start; the file is written only when it lacks one of them, and at the stop
// when it lacks a default.
TEST_F(Settings, ASetOfTheValueThatIsThereWritesNothing) {
  write_file(dir_ / "quib.cfg", "quib.max_running_task_num=5\n");
  test::file_faults watched;
  const auto start = [&] {
    ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
    EXPECT_EQ(zo_settings_get_int(setting::DOWNLOAD_SPEED_LIMIT, -1), -1);
    ASSERT_EQ(zo_settings_set_int(setting::MAX_RUNNING_TASKS, 5), SUCCESS);
    ASSERT_EQ(zo_settings_set_int(setting::DOWNLOAD_SPEED_LIMIT, -1), SUCCESS);
  };
  const auto writes = [&] { return watched.count(test::file_op::RENAME, "quib.cfg.new"); };
  start();
  EXPECT_EQ(writes(), 0U);
  ASSERT_EQ(zo_settings_uninitialize(), SUCCESS);
  EXPECT_EQ(writes(), 1U);  // the default that the file lacked
  EXPECT_EQ(read_file(dir_ / "quib.cfg"), "quib.max_running_task_num=5\nquib.download_speed_limit=-1\n");
  start();
  ASSERT_EQ(zo_settings_uninitialize(), SUCCESS);
  EXPECT_EQ(writes(), 1U);
  start();
  ASSERT_EQ(zo_settings_set_int(setting::MAX_RUNNING_TASKS, 7), SUCCESS);
  EXPECT_EQ(writes(), 2U);
}

// The file is replaced in one step: a failed write leaves the old file, and the value lives on in memory.
TEST_F(Settings, AFailedWriteKeepsTheOldFile) {
  write_file(dir_ / "quib.cfg", "quib.max_running_task_num=3\n");
  ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
  {
    test::file_faults faults;
    faults.fail(test::file_op::WRITE, "quib.cfg.new", ENOSPC);
    EXPECT_EQ(zo_settings_set_int(setting::MAX_RUNNING_TASKS, 9), SUCCESS);
  }
  EXPECT_EQ(read_file(dir_ / "quib.cfg"), "quib.max_running_task_num=3\n");
  EXPECT_EQ(zo_settings_get_int(setting::MAX_RUNNING_TASKS, 5), 9);
  ASSERT_EQ(zo_settings_config_save(), SUCCESS);
  EXPECT_EQ(read_file(dir_ / "quib.cfg"), "quib.max_running_task_num=9\n");
}

}  // namespace
}  // namespace dravex
