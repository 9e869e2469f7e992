/*
 * Drives whole downloads through the data manager into real files, in direct and in block index
 * mode, and checks that the finished file equals the content byte for byte. Most tests deliver
 * pieces, destroy the download so that it closes, then build a second one over the same folder,
 * which has only the record file and the data file to go by. Others hold a disk write back while
 * the size arrives, or call the block index functions directly. A range in these tests mostly
 * counts 64 KiB units, so a 256 KiB block spans four.
 */
#include "core/file_manager/file_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_manager/cfg_file.h"
#include "core/data_manager/download_fixture.h"
#include "platform/bytes.h"
#include "support/file_faults.h"
#include "support/process_counts.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::download;

// Each TEST_P below runs once for each write mode, which GetParam() answers.
class FileManager : public testing::TestWithParam<write_mode> {
 protected:
  test::temp_dir dir;
  // Members are destroyed in reverse order, so the loop ends while the folder still exists.
  test::running_loop loop;
};

// Waits until some units are on disk and no write is under way, and answers them.
range_list settled_written_units(download& fetch) {
  range_list written;
  // A timeout is a non-fatal failure, and the ranges last seen are still answered. They may be
  // empty, so a caller that needs data on disk asserts that they are not.
  EXPECT_TRUE(test::wait_until([&] {
    bool settled = false;
    fetch.with_manager([&](data_manager& manager) {
      written = manager.file.written;
      settled = !written.empty() && manager.file.writing.empty();
    });
    return settled;
  }));
  return written;
}

TEST_P(FileManager, PutsAnOutOfOrderDownloadInFileOrder) {
  // Counted once the fixture's folder and loop exist, so that only what the download opens can
  // make a difference. The inner scope destroys the download before the count is compared.
  const size_t descriptors = test::open_descriptor_count();
  {
    download fetch{loop, dir, test::random_bytes(3_MiB + 5)};
    fetch.start(true, GetParam());
    // In file order, slots would match block numbers and a wrong index could go unnoticed.
    // Shuffled pieces make the two differ.
    const std::vector<range> runs = test::shuffled(test::pieces_of(fetch.content.size()));
    fetch.put_all(std::vector(runs.begin(), runs.begin() + runs.size() / 2));
    ASSERT_TRUE(loop.run_until([&] { return read_cfg_file(fetch.cfg_path()).has_value(); }));
    EXPECT_EQ(read_cfg_file(fetch.cfg_path())->block_index.has_value(),
              GetParam() == write_mode::block_index);

    // The full list includes the half already handed over, so those units come a second time and
    // must do no harm.
    fetch.put_all(runs);
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
    // Neither the data file nor its record may be left beside the result.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file.bin.tmp"});
  }
  // A data file that is discarded is closed on a worker.
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptor_count() == descriptors; }));
}

TEST_P(FileManager, ResumesFromWhatItRecorded) {
  const std::string content = test::random_bytes(6_MiB + 999);
  const std::vector<range> runs = test::shuffled(test::pieces_of(content.size()));
  range_list recorded;
  {
    download fetch{loop, dir, content};
    fetch.start(true, GetParam());
    const std::vector<range> first_half(runs.begin(), runs.begin() + runs.size() / 2);
    fetch.put_all(first_half);
    // Makes sure that the close finds some units already on disk, and not all of them still in
    // memory.
    ASSERT_FALSE(settled_written_units(fetch).empty());
    // What still waits in memory is written by the close.
    for (const range units : first_half) recorded.add(units);
  }
  ASSERT_TRUE(test::file_exists(dir / "file.bin.tud.cfg"));

  download resumed{loop, dir, content};
  // No mode is passed here. It has to come from the record, as do the size and the written units
  // checked below.
  ASSERT_EQ(resumed.resume(), SUCCESS);
  resumed.with_manager([&](data_manager& manager) {
    EXPECT_EQ(manager.file.mode, GetParam());
    EXPECT_EQ(manager.file.written, recorded);
    EXPECT_EQ(dm_get_file_size(manager), content.size());
  });
  resumed.put_all(runs);
  ASSERT_EQ(resumed.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(resumed.finished_path()), content);
}

// A task opens its data file before any server has told the size. The size comes with the first reply's
// head, or with the end of a body that had no length and was written in place on its way.
TEST_P(FileManager, KeepsItsModeWhenTheSizeComesAfterTheOpen) {
  // 6 MiB is 96 full units, 0 to 95, and the 3 bytes left over make unit 96.
  const std::string content = test::random_bytes(6_MiB + 3);
  const std::vector<range> runs = test::pieces_of(content.size());
  for (const bool body_first : {false, true}) {
    SCOPED_TRACE(body_first ? "a body without a length" : "the size before the data");
    // A folder for each case, or the second would find the files of the first.
    const test::temp_dir folder;
    std::vector<range> left = runs;
    range_list recorded;
    {
      download fetch{loop, folder, content};
      fetch.start(false, GetParam());
      // Size 0 stands for a size not known yet. The wait below makes sure that the open comes
      // before set_size.
      fetch.with_manager([](data_manager& manager) { dm_create_task_file(manager, 0); });
      ASSERT_TRUE(test::wait_until([&] { return test::file_exists(fetch.data_path()); }));
      if (body_first) {
        // All but the last unit: a body that ends lacks no more.
        left = {{96, 1}};
        fetch.put_all(test::pieces_of(6_MiB));
        recorded = settled_written_units(fetch);
        ASSERT_EQ(fetch.set_size(content.size()), SUCCESS);
      } else {
        ASSERT_EQ(fetch.set_size(content.size()), SUCCESS);
        // With the size known, pieces may come in any order, while the body without a length above
        // is put in file order.
        left = test::shuffled(runs);
        const std::vector<range> first_half(left.begin(), left.begin() + left.size() / 2);
        fetch.put_all(first_half);
        ASSERT_FALSE(settled_written_units(fetch).empty());
        for (const range units : first_half) recorded.add(units);
      }
    }
    const std::optional<cfg_record> record = read_cfg_file(folder / "file.bin.tud.cfg");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->block_index.has_value(), GetParam() == write_mode::block_index);

    download resumed{loop, folder, content};
    ASSERT_EQ(resumed.resume(), SUCCESS);
    resumed.with_manager([&](data_manager& manager) {
      EXPECT_EQ(manager.file.mode, GetParam());
      EXPECT_EQ(manager.file.written, recorded);
    });
    resumed.put_all(left);
    ASSERT_EQ(resumed.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(resumed.finished_path()), content);
  }
}

// The first record, which claims nothing and so is not synced, is all that a power cut may leave beside the
// data file, which it may leave empty.
TEST_P(FileManager, KeepsItsModeAcrossARestartBeforeTheSizeCame) {
  const std::string content = test::random_bytes(1_MiB);
  for (const bool with_data : {true, false}) {
    SCOPED_TRACE(with_data ? "a body's first units" : "the first record beside an empty data file");
    const test::temp_dir folder;
    {
      download fetch{loop, folder, content};
      fetch.start(false, GetParam());
      if (with_data) {
        fetch.put_all(test::pieces_of(512_KiB));
        ASSERT_FALSE(settled_written_units(fetch).empty());
      } else {
        fetch.with_manager([](data_manager& manager) { dm_create_task_file(manager, 0); });
        ASSERT_TRUE(test::wait_until([&] { return read_cfg_file(fetch.cfg_path()).has_value(); }));
      }
    }
    if (!with_data) {
      const std::optional<cfg_record> record = read_cfg_file(folder / "file.bin.tud.cfg");
      ASSERT_TRUE(record);
      // In block index mode the record holds an index that is present but empty, in direct mode
      // none at all. That difference alone carries the mode over the restart.
      EXPECT_EQ(record->block_index,
                GetParam() == write_mode::block_index ? std::optional{disk_block_index{}} : std::nullopt);
      EXPECT_EQ(test::read_file(folder / "file.bin.tud"), "");
    }
    download resumed{loop, folder, content};
    ASSERT_EQ(resumed.resume(), SUCCESS);
    resumed.with_manager([&](data_manager& manager) { EXPECT_EQ(manager.file.mode, GetParam()); });
    ASSERT_EQ(resumed.set_size(content.size()), SUCCESS);
    resumed.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(resumed.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(resumed.finished_path()), content);
  }
}

// The body's first write, in place, is still on the disk's way when its size comes and the index is made.
TEST(BlockIndexFile, KeepsInPlaceWhatWasOnTheWayWhenTheSizeCame) {
  test::temp_dir dir;
  test::running_loop loop;
  std::atomic<int> writes{0};
  std::atomic<bool> released{false};
  // Declared after the two atomics that it refers to and before the download, so it outlives the
  // download and not the atomics.
  test::file_faults slow_disk{[&](test::file_call& call) {
    // The path is tested before the counter moves, so writes to the .tud.cfg record are not
    // counted and only the data file's first write is held.
    if (call.op != test::file_op::WRITE || !call.path.ends_with(".tud") || writes++ != 0) return 0;
    // Gives up after 10000 sleeps of 1 ms, so a test that fails before the release still ends.
    for (int waited = 0; !released && waited < 10000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    return 0;
  }};
  download fetch{loop, dir, test::random_bytes(6_MiB + 3)};
  fetch.start(false, write_mode::block_index);
  // Block 0 and the first unit of block 1, then all but the last unit, which a body that ends may lack.
  fetch.put({0, 5});
  // The counter rises before the hook starts to wait, so from here on the first write is known to
  // be held.
  ASSERT_TRUE(test::wait_until([&] { return writes > 0; }));
  // Pieces start at 5, 10 and so on up to 95, where min(5, 96 - 95) cuts the last to one unit.
  for (uint32_t unit = 5; unit < 96; unit += 5) fetch.put({unit, std::min(5U, 96 - unit)});
  ASSERT_EQ(fetch.set_size(fetch.content.size()), SUCCESS);
  released = true;
  fetch.put({96, 1});
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileManager, testing::Values(write_mode::direct, write_mode::block_index),
                         test::mode_name);

TEST(BlockIndex, CutsPiecesAtBlockBoundaries) {
  const block_layout layout{10_MiB, 256_KiB};
  // The range is in bytes here: from 196608 for 327680, ending at 524288, just where block 2
  // starts. That gives the last unit of block 0 and all of block 1, with no empty third part.
  const auto parts = fm_generate_block_list(layout, {3 * 64_KiB, 5 * 64_KiB});
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_EQ(parts[0].block, 0U);
  EXPECT_EQ(parts[0].offset, 196608U);
  EXPECT_EQ(parts[0].length, 65536U);
  EXPECT_EQ(parts[1].block, 1U);
  EXPECT_EQ(parts[1].offset, 0U);
  EXPECT_EQ(parts[1].length, 262144U);

  // Slots go to blocks in the order in which they are first written.
  disk_block_index index{.entries = std::vector<disk_block_entry>(layout.block_count())};
  EXPECT_EQ(take_block_slot(index, 4), 0U);
  EXPECT_EQ(take_block_slot(index, 0), 1U);
  // Block 4 has slot 0 already, so asking again takes no new one.
  EXPECT_EQ(take_block_slot(index, 4), 0U);
}

TEST(BlockIndex, TrustsAStoredIndexOnlyWhenTheDataFileHoldsIt) {
  const block_layout layout{1_MiB, 256_KiB};
  // Entries stand in slot order and name the block held: slot 0 has block 3, slot 1 has block 0.
  // The written units below, 0 to 3 and 12 to 15, are just those two blocks.
  const disk_block_index index{.used_slots = 2, .entries = {{3, 1}, {0, 1}, {}, {}}};
  const range_list written{{0, 4}, {12, 4}};
  // Two slots of 256 KiB need 512 KiB, the shortest data file that passes. The first refused case
  // is one byte less.
  EXPECT_EQ(fm_check_cfg_block_index_array(index, layout, written, 512_KiB), SUCCESS);

  const std::vector<std::pair<std::string, result>> refused = {
      {"short data file", fm_check_cfg_block_index_array(index, layout, written, 512_KiB - 1)},
      {"another block count", fm_check_cfg_block_index_array(index, {2_MiB, 256_KiB}, written, 512_KiB)},
      {"a block twice", fm_check_cfg_block_index_array({.used_slots = 2, .entries = {{3, 1}, {3, 1}, {}, {}}},
                                                       layout, written, 512_KiB)},
      {"written without a slot", fm_check_cfg_block_index_array(index, layout, {{4, 1}}, 512_KiB)},
      {"more slots than blocks",
       fm_check_cfg_block_index_array({.used_slots = 5, .entries = {{}, {}, {}, {}}}, layout, {}, 1_MiB)},
  };
  // The codes were computed while the list was built, so the trace is what tells which case
  // failed.
  for (const auto& [name, code] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code, FM_ERR_BAD_BLOCK_INDEX);
  }
}

}  // namespace
}  // namespace dravex
