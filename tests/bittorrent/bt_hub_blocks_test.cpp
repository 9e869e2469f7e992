// A sub-file whose hub gave block ids checks its blocks against them as they arrive, and each verdict is
// taken like a piece's: the senders of a bad block are blamed and it is fetched again. The task is built by
// hand, with no engine running.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bittorrent/bt_task_internal.h"
#include "core/data_manager/block_checks.h"

namespace dravex::test {
namespace {

constexpr uint64_t FILE_SIZE = 100000;  // two units

// Two files in pieces of a unit; the first is open. Padded unit 0 is the first file's first unit and piece.
class BtHubBlocks : public testing::Test {
 protected:
  BtHubBlocks() {
    task.torrent.piece_length = BT_UNIT_SIZE;
    for (const char* name : {"f0", "f1"}) {
      task.torrent.files.push_back({.name = name, .offset = task.torrent.total_size, .size = FILE_SIZE});
      task.torrent.total_size += FILE_SIZE;
    }
    EXPECT_EQ(make_bt_layout(task.torrent, task.layout), SUCCESS);
    task.verified_pieces.assign(task.layout.piece_count, true);
    for (uint32_t index = 0; index < 2; ++index) {
      task.sub_files[index].index = index;
      task.sub_files[index].size = FILE_SIZE;
    }
    bt_sub_file& open = task.sub_files.at(0);
    open.status = sub_file_status::DOWNLOADING;
    open.phase = sub_file_phase::open;
    open.file = std::make_unique<file_info>();
    EXPECT_EQ(file_info_set_filesize(*open.file, FILE_SIZE), SUCCESS);
    task.open_file = 0;
  }

  [[nodiscard]] const error_block* block_of(range units) const {
    for (const error_block& block : task.corrections.error_blocks)
      if (block.units == units) return &block;
    return nullptr;
  }

  bt_task task;
  resource peer{resource_type::bt};
};

TEST_F(BtHubBlocks, TakesTheHubsIdsOnlyWhenTheyFitTheOpenFile) {
  bt_sub_file& open = task.sub_files.at(0);
  const uint32_t blocks = open.file->layout.block_count();
  for (const size_t count : {blocks + 1, blocks}) {
    SCOPED_TRACE(count);
    open.hub.block_ids.assign(count * CID_SIZE, 7);
    bfm_set_hub_return_info(task, open);
    const bool taken = count == blocks;
    EXPECT_EQ(open.hub_blocks, taken);
    EXPECT_EQ(open.file->is_calc_bcid, taken);
    EXPECT_EQ(open.file->hashes.table_from_hub, taken);
  }
}

TEST_F(BtHubBlocks, BlamesTheSenderOfABadBlockUntilItEndsTheFileAndForgetsAGoodOne) {
  put_range_record(task.suppliers, peer, {0, 1});
  bdm_notify_sub_file_range_check_finished(task, 0, {0, 1}, false);
  ASSERT_NE(block_of({0, 1}), nullptr);
  EXPECT_EQ(block_of({0, 1})->suppliers, supplier_list{&peer});
  EXPECT_EQ(peer.error_times, 1U);
  EXPECT_FALSE(task.verified_pieces[0]);
  EXPECT_TRUE(task.verified_pieces[1]);
  EXPECT_TRUE(task.suppliers.records.empty());

  put_range_record(task.suppliers, peer, {0, 1});
  bdm_notify_sub_file_range_check_finished(task, 0, {0, 1}, true);
  EXPECT_EQ(block_of({0, 1}), nullptr);
  EXPECT_TRUE(task.suppliers.records.empty());

  // Unit 1 of the second file is padded unit 3.
  for (uint32_t failure = 1; failure <= 5; ++failure)
    bdm_notify_sub_file_range_check_finished(task, 1, {1, 1}, false);
  EXPECT_EQ(block_of({3, 1})->error_times, 5U);
  EXPECT_EQ(task.sub_files.at(1).status, sub_file_status::WAITING);
  bdm_notify_sub_file_range_check_finished(task, 1, {1, 1}, false);
  EXPECT_EQ(task.sub_files.at(1).status, sub_file_status::FAILED);
  EXPECT_EQ(task.sub_files.at(1).code, BT_ERR_BLOCK_KEEPS_FAILING);
  EXPECT_EQ(task.sub_files.at(0).status, sub_file_status::DOWNLOADING);
}

}  // namespace
}  // namespace dravex::test
