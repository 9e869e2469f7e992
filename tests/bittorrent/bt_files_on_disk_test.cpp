// Torrent tasks through the manager over files that are already under the torrent's names: a file of
// another size is somebody else's and stays as it is, and one of the right size counts only once every piece
// it touches has passed.
#include <filesystem>
#include <string>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_fixture.h"
#include "platform/result.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class BtFilesOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }
  void TearDown() override { EXPECT_EQ(quib_uninit(), 0u); }

  uint32_t create(const std::string& torrent, const std::vector<uint32_t>& indexes) {
    ogm_create_task_param param{.type = OGM_TASK_BT};
    param.file_path = save.path().c_str();
    param.file_path_length = static_cast<uint32_t>(save.path().size());
    param.seed_path = torrent.c_str();
    param.seed_path_length = static_cast<uint32_t>(torrent.size());
    param.file_indexes = indexes.data();
    param.file_index_count = static_cast<uint32_t>(indexes.size());
    uint32_t id = 0;
    EXPECT_EQ(quib_create_task(&param, &id), 0u);
    return id;
  }

  static ogm_task_info info_of(uint32_t id) {
    ogm_task_info info{};
    EXPECT_EQ(quib_get_task_info(id, &info), 0u);
    return info;
  }

  // Waits for the task's end, and answers its last state.
  static ogm_task_info finish(uint32_t id) {
    EXPECT_TRUE(wait_until([&] {
      const uint32_t state = info_of(id).state;
      return state == OGM_STATE_SUCCESS || state == OGM_STATE_FAILED;
    }));
    return info_of(id);
  }

  static ogm_bt_file_info file_of(uint32_t id, uint32_t index) {
    ogm_bt_file_info file{};
    EXPECT_EQ(quib_get_bt_file_info(id, index, &file), 0u);
    return file;
  }

  temp_dir state_;
  temp_dir source;
  temp_dir save;
};

TEST_F(BtFilesOnDisk, LeavesAFileOfAnotherSizeAsItIsAndFailsItsFileAsNameTaken) {
  const torrent_files made = make_torrent(source, {{"a.bin", 300000}, {"b.bin", 150001}, {"c.bin", 70000}});
  const std::string folder = save / made.title + "/";
  std::filesystem::create_directories(folder);
  write_file(folder + "a.bin", "my own notes\n");
  write_file(folder + "b.bin", made.contents[1]);
  // b.bin shares a piece with each neighbour: the notes are not a's bytes, and c.bin is neither selected nor
  // on disk, so neither piece can be checked, and b.bin is not finished. It waits for their bytes as a
  // partial file, and as nothing can be fetched in this configuration, ends as slow.
  const fast_clock hurried{40};
  const uint32_t id = create(made.torrent, {0, 1});
  const ogm_task_info end = finish(id);
  EXPECT_EQ(end.state, OGM_STATE_FAILED);
  EXPECT_EQ(end.fail_code, BT_ERR_TASK_FAILED);
  EXPECT_EQ(file_of(id, 0).status, 3u);
  EXPECT_EQ(file_of(id, 0).fail_code, BT_ERR_SUB_FILE_NAME_TAKEN);
  EXPECT_EQ(file_of(id, 1).status, 3u);
  EXPECT_EQ(file_of(id, 1).fail_code, BT_ERR_SUB_FILE_SLOW);
  EXPECT_EQ(read_file(folder + "a.bin"), "my own notes\n");
  EXPECT_FALSE(file_exists(folder + "a.bin.tud"));
  EXPECT_FALSE(file_exists(folder + "b.bin"));
  EXPECT_TRUE(file_exists(folder + "b.bin.tud"));

  // A destroy with the files takes what the task made, and leaves the notes that merely had a file's name.
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_EQ(read_file(folder + "a.bin"), "my own notes\n");
  EXPECT_FALSE(file_exists(folder + "b.bin.tud"));
  EXPECT_FALSE(file_exists(folder + "b.bin.tud.cfg"));
}

TEST_F(BtFilesOnDisk, ADestroyWithTheFilesTakesAFileThatTheTaskFinished) {
  const torrent_files made = make_torrent(source, {{"whole.bin", 300000}});
  const std::string folder = save / made.title + "/";
  std::filesystem::create_directories(folder);
  write_file(folder + "whole.bin", made.contents[0]);
  const uint32_t id = create(made.torrent, {0});
  ASSERT_EQ(finish(id).state, OGM_STATE_SUCCESS);
  EXPECT_EQ(file_of(id, 0).status, 2u);
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_FALSE(file_exists(folder + "whole.bin"));
}

TEST_F(BtFilesOnDisk, AFileOfTheRightSizeIsFinishedOnlyWhenItsPiecesVerify) {
  const torrent_files made = make_torrent(source, {{"a.bin", 200000}, {"b.bin", 300000}});
  const std::string folder = save / made.title + "/";
  std::filesystem::create_directories(folder);
  write_file(folder + "a.bin", std::string(200000, '\0'));
  std::string damaged = made.contents[1];
  damaged[100000] ^= 0x01;  // in the file's second unit
  write_file(folder + "b.bin", damaged);
  const fast_clock hurried{40};
  const uint32_t id = create(made.torrent, {0, 1});
  // Nothing can be fetched in this configuration: each file ends as slow, and the task with them.
  const ogm_task_info end = finish(id);
  EXPECT_EQ(end.state, OGM_STATE_FAILED);
  EXPECT_EQ(end.fail_code, BT_ERR_TASK_FAILED);
  for (const uint32_t index : {0u, 1u}) {
    EXPECT_EQ(file_of(id, index).status, 3u) << index;
    EXPECT_EQ(file_of(id, index).fail_code, BT_ERR_SUB_FILE_SLOW) << index;
  }
  // Neither keeps the final name. b.bin's partial file keeps the units whose pieces passed: not its first,
  // which holds the piece that it shares with the zeros, nor its second, which holds the damaged byte.
  EXPECT_FALSE(file_exists(folder + "a.bin"));
  EXPECT_FALSE(file_exists(folder + "b.bin"));
  EXPECT_EQ(uint64_t{file_of(id, 0).downloaded_size}, 0u);
  EXPECT_EQ(uint64_t{file_of(id, 1).downloaded_size}, 300000u - 2 * 65536u);
  EXPECT_EQ(read_file(folder + "b.bin.tud").substr(131072), made.contents[1].substr(131072));
}

}  // namespace
}  // namespace dravex::test
