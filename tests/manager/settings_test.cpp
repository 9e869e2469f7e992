#include "manager/settings.h"

#include <string>
#include <utility>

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

// A value that the key's own setter would refuse, from an edited or damaged file, reads as the key's
// default, with a line that says so; the next write puts the default in its place, and the value cannot be
// set either. Values that a setter can store read back as they are.
TEST_F(Settings, AValueThatItsSetterRefusesReadsAsTheDefault) {
  struct forged_value {
    std::string_view key;
    std::string value;
    std::string_view fallback;
  };
  const forged_value refused[] = {
      {setting::MAX_RUNNING_TASKS, "0", "5"},
      {setting::MAX_RUNNING_TASKS, "16", "5"},
      {setting::MAX_RUNNING_TASKS, "-1", "5"},
      {setting::MAX_RUNNING_TASKS, "3x", "5"},
      {setting::MAX_RUNNING_TASKS, "99999999999", "5"},
      {setting::DOWNLOAD_SPEED_LIMIT, "0", "-1"},
      {setting::DOWNLOAD_SPEED_LIMIT, "fast", "-1"},
      {setting::HTTP_SERVER_PORT, "", "11500"},
      {setting::TASK_AUTO_START, "yes", "0"},
      {setting::FAILED_TASK_RESTART, "99999999999", "0"},
      {setting::AUTO_SPEED_LIMIT, "on", "0"},
      {setting::DEFAULT_DOWNLOAD_PATH, "/" + std::string(600, 'p'), ""},
      {setting::DEFAULT_DOWNLOAD_PATH, std::string{"/tmp/a\0b", 8}, ""},
  };
  for (const auto& [key, value, fallback] : refused) {
    SCOPED_TRACE(std::string{key} + "=" + value.substr(0, 40));
    write_file(dir_ / "quib.cfg", std::string{key} + "=" + value + "\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(std::string{key}), std::string::npos) << said;
    EXPECT_EQ(zo_settings_get_str(key, "unused"), fallback);
    EXPECT_EQ(zo_settings_set_str(key, value), INVALID_ARGUMENT);
    ASSERT_EQ(zo_settings_uninitialize(), SUCCESS);
    EXPECT_EQ(read_file(dir_ / "quib.cfg"), std::string{key} + "=" + std::string{fallback} + "\n");
  }

  // The store's key has a default of its own, which the file never holds: the empty one is dropped, for it
  // would leave the store unencrypted.
  write_file(dir_ / "quib.cfg", "quib.store_key=\nquib.task_auto_start=1\n");
  ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
  EXPECT_FALSE(zo_settings_peek(setting::STORE_KEY));
  ASSERT_EQ(zo_settings_uninitialize(), SUCCESS);
  EXPECT_EQ(read_file(dir_ / "quib.cfg"), "quib.task_auto_start=1\n");

  const std::pair<std::string_view, std::string_view> accepted[] = {
      {setting::MAX_RUNNING_TASKS, "1"},
      {setting::MAX_RUNNING_TASKS, "15"},
      {setting::DOWNLOAD_SPEED_LIMIT, "-1"},
      {setting::DOWNLOAD_SPEED_LIMIT, "300"},
      {setting::HTTP_SERVER_PORT, "0"},
      {setting::TASK_AUTO_START, "2"},
      {setting::DEFAULT_DOWNLOAD_PATH, ""},
      {setting::DEFAULT_DOWNLOAD_PATH, "/data/downloads"},
      {setting::STORE_KEY, "111111111111111111111111111111"},
      {"quib.unknown", "anything at all"},
  };
  for (const auto& [key, value] : accepted) {
    SCOPED_TRACE(std::string{key} + "=" + std::string{value});
    write_file(dir_ / "quib.cfg", std::string{key} + " = " + std::string{value} + "\n");
    ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
    EXPECT_EQ(zo_settings_get_str(key, "unused"), value);
    EXPECT_EQ(zo_settings_set_str(key, value), SUCCESS);
    ASSERT_EQ(zo_settings_uninitialize(), SUCCESS);
  }
}

}  // namespace
}  // namespace dravex
