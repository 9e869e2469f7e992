#include "core/data_manager/data_manager.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "core/data_manager/cfg_file.h"
#include "core/data_manager/correct_manager.h"
#include "core/data_manager/download_fixture.h"
#include "platform/bytes.h"
#include "platform/codecs/sha1.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::download;

class DataManager : public testing::Test {
 protected:
  test::temp_dir dir;
  test::running_loop loop;
};

std::vector<range> reversed(std::vector<range> runs) {
  std::ranges::reverse(runs);
  return runs;
}

TEST_F(DataManager, FinishesTheRightFileWhateverTheOrderOfItsPieces) {
  const std::string content = test::random_bytes(3_MiB + 12345);
  const std::vector<range> in_order = test::pieces_of(content.size());
  const std::vector<std::pair<std::string, std::vector<range>>> orders = {
      {"in order", in_order}, {"reversed", reversed(in_order)}, {"shuffled", test::shuffled(in_order)}};
  for (const auto& [name, runs] : orders) {
    SCOPED_TRACE(name);
    download fetch{loop, dir, content};
    fetch.start();
    fetch.put_all(runs);
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), content);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file.bin.tmp"});
    fetch.close();
    std::filesystem::remove(fetch.finished_path());
  }
}

TEST_F(DataManager, FinishesABodyWhoseSizeComesAtItsEnd) {
  download fetch{loop, dir, test::random_bytes(1_MiB + 3)};
  fetch.start(false);
  // A pipe learns the size at the body's end, before it hands over the short unit that ends the file.
  fetch.put_all(test::pieces_of(1_MiB));
  EXPECT_EQ(fetch.status(), STATUS_RUNNING);
  EXPECT_EQ(fetch.set_size(fetch.content.size()), SUCCESS);
  fetch.put({16, 1});
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
}

TEST_F(DataManager, KeepsNothingBeyondTheSizeAndNothingTwice) {
  const std::string content = test::random_bytes(5 * DATA_UNIT_SIZE + 100);
  download fetch{loop, dir, content};
  fetch.start();
  // The last unit holds 100 bytes; the garbage behind them must not reach the file.
  fetch.put({5, 1}, content.substr(5 * DATA_UNIT_SIZE) + std::string(500, 'x'));
  fetch.put({6, 1}, std::string(DATA_UNIT_SIZE, 'y'));
  fetch.put({200, 2}, std::string(2 * DATA_UNIT_SIZE, 'z'));
  // A partial unit that does not end the file would leave a hole.
  fetch.put({0, 1}, std::string(1000, 'w'));
  fetch.put({0, 3});
  fetch.put({1, 1}, std::string(DATA_UNIT_SIZE, 'v'));  // already received
  fetch.put({2, 3});
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), content);
}

TEST_F(DataManager, StartsOverWhenTheSizeChanges) {
  const std::string old_content = test::random_bytes(4_MiB, 11);
  for (const uint64_t new_size : {2_MiB + 7, 6_MiB + 5}) {
    SCOPED_TRACE(new_size);
    download fetch{loop, dir, test::random_bytes(new_size, 12)};
    fetch.start(false);
    ASSERT_EQ(fetch.set_size(old_content.size()), SUCCESS);
    // All but the last piece: the old file must not be complete before its size changes.
    std::vector<range> old_pieces = test::pieces_of(old_content.size());
    old_pieces.pop_back();
    for (const range units : old_pieces) {
      fetch.put(units,
                old_content.substr(get_data_pos_from_index(units.index), get_data_pos_from_index(units.num)));
    }
    // The old bytes cover the new size, and must not make a file of it.
    ASSERT_EQ(fetch.set_size(new_size), SUCCESS);
    fetch.with_manager([&](data_manager& manager) {
      EXPECT_TRUE(manager.file.written.empty());
      EXPECT_TRUE(manager.file.receiver.received.empty());
      EXPECT_EQ(manager.section, 0U);
      EXPECT_TRUE(manager.origin_only);
    });
    EXPECT_EQ(fetch.status(), STATUS_RUNNING);
    fetch.put_all(test::shuffled(test::pieces_of(new_size)));
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
    fetch.close();
    std::filesystem::remove(fetch.finished_path());
  }
}

TEST_F(DataManager, TakesAnEmptyFileOnlyBeforeAnythingElseIsKnown) {
  {
    download fetch{loop, dir, ""};
    fetch.start(false);
    EXPECT_EQ(fetch.set_size(0), SUCCESS);
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_TRUE(test::file_exists(fetch.finished_path()));
    EXPECT_EQ(test::read_file(fetch.finished_path()), "");
    fetch.close();
    std::filesystem::remove(fetch.finished_path());
  }
  // One "Content-Length: 0" must not turn half a download into a success.
  const std::string content = test::random_bytes(1_MiB);
  for (const bool with_size : {true, false}) {
    SCOPED_TRACE(with_size);
    download fetch{loop, dir, content};
    fetch.start(with_size);
    fetch.put({0, 4});
    EXPECT_EQ(fetch.set_size(0), DM_ERR_BAD_FILE_SIZE);
    EXPECT_EQ(fetch.status(), STATUS_RUNNING);
    fetch.put_all(test::pieces_of(content.size()));
    if (!with_size) {
      EXPECT_EQ(fetch.set_size(content.size()), SUCCESS);
    }
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), content);
    fetch.close();
    std::filesystem::remove(fetch.finished_path());
  }
}

TEST_F(DataManager, HandsOutSectionsInTurn) {
  download fetch{loop, dir, test::random_bytes(40_MiB)};
  fetch.start();
  fetch.with_manager([](data_manager& manager) {
    EXPECT_EQ(dm_get_uncomplete_range(manager).ranges, (range_list{{0, 256}}));
    EXPECT_EQ(dm_get_uncomplete_range_ahead(manager, {{0, 200}}).ranges, (range_list{{0, 256}}));
    // While pipes claim all that is missing of a section, the next one joins.
    const needed_ranges ahead = dm_get_uncomplete_range_ahead(manager, {{0, 256}});
    EXPECT_EQ(ahead.ranges, (range_list{{0, 512}}));
    EXPECT_EQ(ahead.missing_after, 128U);
    EXPECT_EQ(dm_get_uncomplete_range_ahead(manager, {{0, 512}}).missing_after, 0U);
  });
  fetch.put_all(test::pieces_of(16_MiB));
  fetch.with_manager([](data_manager& manager) {
    EXPECT_EQ(dm_get_uncomplete_range(manager).ranges, (range_list{{256, 256}}));
  });
}

// Turns block hashing on, with the hashes of the content as the hub's table, in blocks of the file's size or
// of the hub's own.
void hash_blocks(download& fetch, std::optional<uint32_t> hub_block_size = std::nullopt) {
  fetch.with_manager([&](data_manager& manager) {
    manager.file.is_calc_bcid = true;
    const block_layout layout{manager.file.layout.file_size,
                              hub_block_size.value_or(manager.file.layout.block_size)};
    std::vector<content_id> table;
    for (uint32_t block = 0; block < layout.block_count(); ++block) {
      const exact_range bytes = layout.bytes_of_block(block);
      table.push_back(sha1_of(bytes_of(std::string_view{fetch.content}.substr(bytes.index, bytes.num))));
    }
    EXPECT_EQ(dm_set_hub_return_info(manager, table, layout.block_size, fetch.content.size()), SUCCESS);
  });
}

TEST_F(DataManager, FetchesACorruptedBlockAgainWhenBlocksAreHashed) {
  const std::string content = test::random_bytes(1_MiB + 5);
  download fetch{loop, dir, content};
  fetch.start();
  hash_blocks(fetch);

  // Block 1 is units 4 to 7.
  std::string damaged = content.substr(4 * DATA_UNIT_SIZE, 4 * DATA_UNIT_SIZE);
  damaged[1000] ^= 1;
  fetch.put({4, 4}, damaged, &fetch.mirror);
  fetch.with_manager([](data_manager& manager) {
    EXPECT_FALSE(range_list_is_relevant(manager.file.receiver.received, {4, 4}));
    EXPECT_TRUE(range_list_is_include(dm_get_uncomplete_range(manager).ranges, {4, 4}));
  });
  EXPECT_EQ(fetch.mirror.error_times, 1U) << "the only supplier is blamed";
  fetch.put_all(test::pieces_of(content.size()));
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), content);
}

// A hub may cut the file into blocks of another size than ours. What the file's own hashes passed before
// proves nothing against that table: it is checked again, and a damaged block is fetched again.
TEST_F(DataManager, ChecksByAHubTableOfAnotherBlockSize) {
  const std::string content = test::random_bytes(1_MiB + 5);
  download fetch{loop, dir, content};
  fetch.start();
  fetch.with_manager([](data_manager& manager) { manager.file.is_calc_bcid = true; });
  // The hub's block 1 is units 8 to 15; without a table its bytes pass as our blocks 2 and 3.
  std::string damaged = content.substr(8 * DATA_UNIT_SIZE, 4 * DATA_UNIT_SIZE);
  damaged[1000] ^= 1;
  fetch.put({8, 4}, damaged, &fetch.mirror);
  fetch.put({12, 4});
  fetch.with_manager([](data_manager& manager) { file_info_flush_data_to_file(manager.file, true); });
  const auto holds_damage = [&] {
    bool written = false;
    fetch.with_manager([&](data_manager& manager) {
      written = range_list_is_include(manager.file.written, {8, 8});
    });
    return written;
  };
  ASSERT_TRUE(test::wait_until(holds_damage));

  hash_blocks(fetch, 512_KiB);
  fetch.with_manager([](data_manager& manager) {
    EXPECT_EQ(manager.file.layout.block_size, 512_KiB);
    EXPECT_EQ(manager.file.layout.block_count(), 3U);
    EXPECT_TRUE(manager.file.hashes.table_from_hub);
  });
  ASSERT_TRUE(test::wait_until([&] { return !holds_damage(); }));
  fetch.put_all(test::pieces_of(content.size()));
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), content);
}

// A body of unknown size is written in place until its size comes, and then keeps its place in the index.
TEST_F(DataManager, KeepsTheHostsWriteModeForAFileOfUnknownSize) {
  download fetch{loop, dir, test::random_bytes(1_MiB + 3)};
  fetch.start(false, write_mode::block_index);
  fetch.put_all(test::pieces_of(1_MiB));
  ASSERT_TRUE(test::wait_until([&] { return test::file_exists(fetch.cfg_path()); }));
  fetch.with_manager([](data_manager& manager) { EXPECT_EQ(manager.file.mode, write_mode::block_index); });
  EXPECT_EQ(fetch.set_size(fetch.content.size()), SUCCESS);
  fetch.put({16, 1});
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
  fetch.with_manager([](data_manager& manager) { EXPECT_EQ(manager.file.mode, write_mode::block_index); });
}

TEST_F(DataManager, WritesWhatCameDuringAnotherTasksDeletionOnceItEnds) {
  download fetch{loop, dir, test::random_bytes(3_MiB + 1)};
  fetch.start();
  fetch.put({0, 1});
  ASSERT_TRUE(test::wait_until([&] { return test::file_exists(fetch.cfg_path()); }));
  loop.run([] { file_info_notify_stop_task(); });
  fetch.put_all(test::pieces_of(fetch.content.size()));
  fetch.with_manager([](data_manager& manager) {
    EXPECT_TRUE(manager.file.written.empty());
    EXPECT_TRUE(manager.file.writing.empty());
  });
  EXPECT_EQ(fetch.status(), STATUS_RUNNING);
  loop.run([] { file_info_notify_stop_finish(); });
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
}

// Each file holds back less than a worthwhile write, and together they hold all that the pool has. A refusal
// makes every file write what it holds, so that a file which holds nothing does not wait for ever.
TEST_F(DataManager, NoFileStallsWhenThePoolRunsDry) {
  const std::vector<uint32_t> held_back = {31, 31, 31, 31, 4, 0};  // 128 units are the pool's 8 MiB
  std::vector<std::unique_ptr<test::temp_dir>> folders;
  std::vector<std::unique_ptr<download>> fetches;
  for (const uint32_t units : held_back) {
    folders.push_back(std::make_unique<test::temp_dir>());
    fetches.push_back(std::make_unique<download>(loop, *folders.back(), test::random_bytes(3_MiB, units)));
    fetches.back()->start();
    for (uint32_t unit = 0; unit < units; ++unit) fetches.back()->put({unit, 1});
  }
  for (const auto& fetch : fetches) {
    fetch->put_all(test::pieces_of(fetch->content.size()));
    ASSERT_EQ(fetch->wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch->finished_path()), fetch->content);
  }
}

TEST_F(DataManager, RefusesAHubTableThatDoesNotFitTheFile) {
  download fetch{loop, dir, test::random_bytes(1_MiB)};
  fetch.start();
  fetch.with_manager([](data_manager& manager) {
    const std::vector<content_id> four(4);
    EXPECT_EQ(dm_set_hub_return_info(manager, four, 256_KiB, 0), DM_ERR_BAD_FILE_SIZE);
    EXPECT_EQ(dm_set_hub_return_info(manager, std::vector<content_id>(3), 256_KiB, 1_MiB),
              DM_ERR_BAD_FILE_SIZE);
    EXPECT_EQ(dm_set_hub_return_info(manager, four, 512_KiB, 1_MiB), DM_ERR_BAD_FILE_SIZE);
    // Blocks are checked in whole units.
    EXPECT_EQ(dm_set_hub_return_info(manager, four, 0, 1_MiB), DM_ERR_BAD_FILE_SIZE);
    EXPECT_EQ(dm_set_hub_return_info(manager, four, 262145, 1_MiB), DM_ERR_BAD_FILE_SIZE);
    EXPECT_EQ(dm_set_hub_return_info(manager, std::vector<content_id>(11), 100000, 1_MiB),
              DM_ERR_BAD_FILE_SIZE);
    EXPECT_FALSE(manager.file.hashes.table_from_hub);
    EXPECT_FALSE(manager.origin_only);
    // A hub that knows the file by another size leaves only the origin.
    EXPECT_EQ(dm_set_hub_return_info(manager, four, 256_KiB, 2_MiB), DM_ERR_BAD_FILE_SIZE);
    EXPECT_TRUE(manager.origin_only);
    EXPECT_EQ(dm_set_hub_return_info(manager, four, 256_KiB, 1_MiB), SUCCESS);
    EXPECT_TRUE(manager.file.hashes.table_from_hub);
  });
}

// The blocks that passed their check are recorded lowest bit first, and a resumed download trusts them.
TEST_F(DataManager, RecordsCheckedBlocksAndResumesWithThem) {
  const std::string content = test::random_bytes(3_MiB, 17);  // 12 blocks of 4 units
  {
    download fetch{loop, dir, content};
    fetch.start();
    hash_blocks(fetch);
    // Blocks 0 to 8, each whole in one piece, so that each is checked as it arrives; then written.
    for (uint32_t block = 0; block < 9; ++block) fetch.put({block * 4, 4});
    fetch.with_manager([](data_manager& manager) { file_info_flush_data_to_file(manager.file, true); });
    ASSERT_TRUE(test::wait_until([&] {
      const auto record = read_cfg_file(fetch.cfg_path());
      return record && record->written == range_list{{0, 36}};
    }));
    EXPECT_EQ(read_cfg_file(fetch.cfg_path())->check_bitmap, (std::vector<uint8_t>{0xFF, 0x01}));
  }
  download resumed{loop, dir, content};
  ASSERT_EQ(resumed.resume(), SUCCESS);
  resumed.with_manager([](data_manager& manager) {
    EXPECT_EQ(manager.file.checked, (range_list{{0, 36}}));
    EXPECT_TRUE(manager.file.hashes.restored);
  });
  hash_blocks(resumed);
  resumed.put_all(test::pieces_of(content.size()));
  ASSERT_EQ(resumed.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(resumed.finished_path()), content);
}

// A hub's blocks may be smaller than ours: its bits for blocks 0 to 3 of 64 KiB would claim units 0 to 15
// as our blocks of 256 KiB.
TEST_F(DataManager, TrustsNoRecordedChecksOfBlocksOfAnotherSize) {
  const std::string content = test::random_bytes(1_MiB + 5, 23);
  std::string on_disk = content.substr(0, 16 * DATA_UNIT_SIZE);
  on_disk[5 * DATA_UNIT_SIZE] ^= 1;
  test::write_file(dir / "file.bin.tud", on_disk);
  const std::vector<uint8_t> record = encode_cfg({.file_size = content.size(),
                                                  .is_temporary = true,
                                                  .name = "file.bin.tud",
                                                  .block_size = 64_KiB,
                                                  .written = {{0, 16}},
                                                  .check_bitmap = std::vector<uint8_t>{0x0F, 0, 0}});
  test::write_file(dir / "file.bin.tud.cfg", {reinterpret_cast<const char*>(record.data()), record.size()});

  download resumed{loop, dir, content};
  ASSERT_EQ(resumed.resume(), SUCCESS);
  resumed.with_manager([](data_manager& manager) {
    EXPECT_EQ(manager.file.written, (range_list{{0, 16}}));
    EXPECT_TRUE(manager.file.checked.empty());
    EXPECT_FALSE(manager.file.hashes.restored);
  });
}

TEST_F(DataManager, RefusesASizeWhoseUnitsCannotBeCounted) {
  download fetch{loop, dir, "x"};
  fetch.start(false);
  EXPECT_EQ(fetch.set_size(uint64_t{0xFFFFFFFF} * DATA_UNIT_SIZE + 1), DM_ERR_BAD_FILE_SIZE);
  EXPECT_EQ(fetch.set_size(1), SUCCESS);
}

// The connect pass asks about the origin too, and keeps it to try it again.
TEST(CorrectManager, DropsTheRecordsOfAnAbandonedResourceButKeepsTheOrigin) {
  test::stand_in_source origin;
  test::stand_in_source mirror;
  correct_manager manager{.origin = &origin};
  manager.error_blocks.push_back({.units = {0, 1}, .suppliers = {&origin, &mirror}});

  correct_manager_erase_abandon_res(manager, origin);
  EXPECT_EQ(manager.origin, &origin);
  EXPECT_EQ(manager.error_blocks.front().suppliers, supplier_list{&mirror});
  correct_manager_erase_abandon_res(manager, mirror);
  EXPECT_TRUE(manager.error_blocks.front().suppliers.empty());
}

}  // namespace
}  // namespace dravex
