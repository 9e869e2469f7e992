#include "control/remote_control/rc_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/remote_control/remote_control.h"

namespace dravex {
namespace {

uint32_t le32_at(const std::vector<uint8_t>& bytes, size_t offset) {
  byte_reader in{std::span{bytes}.subspan(offset)};
  return in.le32();
}

TEST(RemoteCommands, HaveTheSizesThatServersCount) {
  std::vector<uint8_t> command;
  const std::string directories[] = {"ab/"};
  ASSERT_EQ(rc_build_ctrl_req({.version = 5}, directories, command), SUCCESS);
  EXPECT_EQ(command.size(), 59U);
  EXPECT_EQ(le32_at(command, 8), 47U);
  EXPECT_EQ(le32_at(command, 0), RC_VERSION);

  byte_writer task;
  rc_write_task_info(task, {});
  EXPECT_EQ(task.size(), 173U);
  EXPECT_EQ(le32_at({task.written().begin(), task.written().end()}, 0), 169U);

  rc_bt_task_info bt{.info_hash_length = RC_INFO_HASH_LENGTH};
  bt.info_hash.fill('a');
  byte_writer record;
  rc_write_bt_task_info(record, bt);
  EXPECT_EQ(record.size(), 225U);
  EXPECT_EQ(le32_at({record.written().begin(), record.written().end()}, 0), 221U);
}

TEST(RemoteCommands, NumberEachCommandOneMoreThanTheLast) {
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  ASSERT_EQ(rc_build_box_keep_alive({}, first), SUCCESS);
  ASSERT_EQ(rc_build_box_keep_alive({}, second), SUCCESS);
  EXPECT_EQ(le32_at(second, 4), le32_at(first, 4) + 1);
  EXPECT_EQ(rc_parse_cmd_head(second)->command, static_cast<uint16_t>(rc_command::KEEP_ALIVE));
  EXPECT_FALSE(rc_parse_cmd_head(std::span{second}.first(RC_HEAD_LENGTH - 1)));
}

// A task as the server sends it in a new-task request, with the request id behind it.
std::vector<uint8_t> new_task_request(const rc_task_info& task, uint32_t request_id = 7) {
  byte_writer out;
  rc_write_task_info(out, task);
  out.le32(request_id);
  return out.take();
}

TEST(RemoteCommands, ReadATaskBackAsItWasWritten) {
  const rc_task_info sent{.task_id = 12,
                          .url = "http://127.0.0.1/a.bin",
                          .referrer = "http://127.0.0.1/",
                          .file_name = "a.bin",
                          .save_directory = "/data/",
                          .kind = 1,
                          .file_size = 1ULL << 40,
                          .state = 9,
                          .shop_text = "shop",
                          .shop_value = 3,
                          .channels = {.hsc_value = 5, .quenzo_value = 6}};
  rc_task_new_req got;
  ASSERT_EQ(rc_parse_task_new_req(new_task_request(sent), got), SUCCESS);
  EXPECT_EQ(got.request_id, 7U);
  EXPECT_EQ(got.task.url, sent.url);
  EXPECT_EQ(got.task.referrer, sent.referrer);
  EXPECT_EQ(got.task.file_name, sent.file_name);
  EXPECT_EQ(got.task.save_directory, sent.save_directory);
  EXPECT_EQ(got.task.file_size, sent.file_size);
  EXPECT_EQ(got.task.shop_text, sent.shop_text);
  EXPECT_EQ(got.task.shop_value, 3U);
  EXPECT_EQ(got.task.channels.hsc_value, 5U);
  EXPECT_EQ(got.task.channels.quenzo_value, 6U);
}

// A field that a record cannot hold is refused, and what is refused is never partly kept.
TEST(RemoteCommands, RefuseWhatTheirRecordsCannotHold) {
  struct refusal {
    const char* name;
    rc_task_info task;
    result expected;
  };
  const refusal cases[] = {
      {"URL of 2048 bytes", {.url = std::string(2048, 'u')}, INVALID_URL},
      {"directory of 512 bytes", {.save_directory = std::string(512, 'd')}, INVALID_FILE_PATH},
      {"name of 512 bytes", {.file_name = std::string(512, 'n')}, BUFFER_OVERFLOW},
      {"shop text of 49 bytes", {.shop_text = std::string(49, 's')}, BUFFER_OVERFLOW},
  };
  for (const auto& [name, task, expected] : cases) {
    SCOPED_TRACE(name);
    // The writer sends a text that does not fit as empty, so the oversized field is forged here.
    byte_writer forged;
    forged.le64(0);
    for (const std::string* text : {&task.url, &task.referrer, &task.file_name, &task.save_directory}) {
      forged.le32(static_cast<uint32_t>(text->size())).text(*text);
    }
    forged.le32(0).le32(0).zeros(12 + 40 + 12 + 8).le32(static_cast<uint32_t>(task.shop_text.size()));
    forged.text(task.shop_text).zeros(1 + 16 + 44);
    byte_writer record;
    record.le32(static_cast<uint32_t>(forged.size())).bytes(forged.written()).le32(1);
    rc_task_new_req got;
    EXPECT_EQ(rc_parse_task_new_req(record.written(), got), expected);
  }

  // A record longer than what follows, or one that does not use its whole length.
  std::vector<uint8_t> request = new_task_request({});
  request[0] += 9;
  rc_task_new_req got;
  EXPECT_EQ(rc_parse_task_new_req(request, got), BUFFER_OVERFLOW);
  request = new_task_request({});
  request.insert(request.begin() + 4 + 169, 0);
  request[0] += 1;
  EXPECT_EQ(rc_parse_task_new_req(request, got), BUFFER_OVERFLOW);
}

TEST(RemoteCommands, ReadIdListsWithinTheCommand) {
  rc_id_list_req got;
  byte_writer empty;
  empty.le32(0).le32(4).u8(1);
  ASSERT_EQ(rc_parse_id_list_req(empty.written(), true, got), SUCCESS);
  EXPECT_TRUE(got.ids.empty());
  EXPECT_EQ(got.request_id, 4U);
  EXPECT_EQ(got.delete_files, 1U);

  // A count that the command cannot hold allocates nothing.
  byte_writer huge;
  huge.le32(0x20000000).le64(1).le32(4);
  EXPECT_EQ(rc_parse_id_list_req(huge.written(), false, got), BUFFER_OVERFLOW);
  byte_writer short_flag;
  short_flag.le32(1).le64(9).le32(4);
  EXPECT_EQ(rc_parse_id_list_req(short_flag.written(), true, got), BUFFER_OVERFLOW);
}

TEST(RemoteCommands, ReadATorrentRequestAndItsFiles) {
  rc_bt_task_info task{
      .info_hash_length = RC_INFO_HASH_LENGTH, .file_count = 2, .second_save_directory = "/data/"};
  task.info_hash.fill('F');
  task.files = {{.file_index = 0, .name = "a", .selected = 1}, {.file_index = 1, .name = "b"}};
  byte_writer request;
  request.le32(3).le32(5).text("d1:ae");
  rc_write_bt_task_info(request, task);
  rc_bt_task_new_req got;
  ASSERT_EQ(rc_parse_bt_task_new_req(request.written(), got), SUCCESS);
  EXPECT_EQ(got.request_id, 3U);
  EXPECT_EQ(std::string(got.torrent.begin(), got.torrent.end()), "d1:ae");
  ASSERT_EQ(got.task.files.size(), 2U);
  EXPECT_EQ(got.task.files[1].name, "b");
  EXPECT_EQ(got.task.files[0].selected, 1U);
  EXPECT_EQ(got.task.second_save_directory, "/data/");

  // More files selected from than the record holds.
  task.file_count = 3;
  byte_writer too_many;
  too_many.le32(3).le32(0);
  rc_write_bt_task_info(too_many, task);
  EXPECT_EQ(rc_parse_bt_task_new_req(too_many.written(), got), BUFFER_OVERFLOW);
}

TEST(RemoteCommands, SendTooLongAUrlEmpty) {
  const rc_task_lists lists{.tasks = {{.task_id = 1, .url = std::string(4095, 'u'), .file_name = "n"}}};
  std::vector<uint8_t> command;
  ASSERT_EQ(rc_build_task_process_req(1, lists, command), SUCCESS);
  byte_reader in{std::span{command}.subspan(RC_HEAD_LENGTH + 12)};
  rc_task_info got;
  ASSERT_EQ(rc_parse_task_info_cmd(in, got), SUCCESS);
  EXPECT_TRUE(got.url.empty());
  EXPECT_EQ(got.file_name, "n");
}

TEST(RemoteCommands, MakeTheClientVersionFromTheEngineVersion) {
  EXPECT_EQ(rc_version_word("5.0.0"), 0xFF000005U);
  EXPECT_EQ(rc_version_word("1.2.3.4"), 0x04030201U);
  EXPECT_EQ(rc_version_word("1.2.3.4.5"), 0xFFFFFFFFU);
}

}  // namespace
}  // namespace dravex
