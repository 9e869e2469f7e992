// What a download makes of a disk that fails it, and of a power cut.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_manager/block_hashes.h"
#include "core/data_manager/cfg_file.h"
#include "core/data_manager/download_fixture.h"
#include "core/file_manager/tmp_file.h"
#include "platform/bytes.h"
#include "support/file_faults.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::download;
using test::file_call;
using test::file_op;

class DiskFaults : public testing::Test {
 protected:
  test::temp_dir dir;
  test::file_faults faults;
  test::running_loop loop;
};

struct disk_fault {
  std::string name;
  uint64_t size;
  std::function<void(test::file_faults&)> inject;
  bool leaves_a_cfg = true;
};

TEST_F(DiskFaults, NeverReportSuccessAndAResumeCompletes) {
  const std::vector<disk_fault> cases = {
      {"a write out of space", 3_MiB, [](auto& f) { f.fail(file_op::WRITE, ".tud", ENOSPC); }},
      {"a write with an I/O error", 3_MiB, [](auto& f) { f.fail(file_op::WRITE, ".tud", EIO, 2); }},
      {"a sync", 3_MiB, [](auto& f) { f.fail(file_op::SYNC, ".tud", EIO); }},
      {"the final rename", 3_MiB, [](auto& f) { f.fail(file_op::RENAME, ".tud", EIO); }},
      {"the folder's sync", 3_MiB, [this](auto& f) { f.fail(file_op::SYNC, dir.path(), EIO); }},
      {"a growth", 20_MiB,
       [](auto& f) {
         f.add([](const file_call& call) {
           return call.op == file_op::ALLOCATE && call.path.ends_with(".tud") && call.offset >= 16_MiB
                      ? ENOSPC
                      : 0;
         });
       }},
      {"the first allocation", 3_MiB, [](auto& f) { f.fail(file_op::ALLOCATE, ".tud", ENOSPC); }, false},
  };
  for (const disk_fault& fault : cases) {
    SCOPED_TRACE(fault.name);
    const std::string content = test::random_bytes(fault.size, fault.size);
    const std::vector<range> runs = test::shuffled(test::pieces_of(content.size()));
    {
      fault.inject(faults);
      download fetch{loop, dir, content};
      fetch.start();
      fetch.put_all(runs);
      const result status = fetch.wait_for_end();
      EXPECT_TRUE(status == STATUS_CANNOT_CREATE || status == STATUS_CANNOT_WRITE ||
                  status == STATUS_CANNOT_RESIZE)
          << static_cast<uint32_t>(status);
      EXPECT_FALSE(test::file_exists(fetch.finished_path()));
    }
    faults.heal();
    EXPECT_EQ(test::file_exists(dir / "file.bin.tud.cfg"), fault.leaves_a_cfg);

    download again{loop, dir, content};
    if (again.resume() != SUCCESS) {
      EXPECT_FALSE(fault.leaves_a_cfg);
      again.start();
    }
    again.put_all(runs);
    ASSERT_EQ(again.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(again.finished_path()), content);
    again.close();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file.bin.tmp"});
    std::filesystem::remove(again.finished_path());
  }
}

// Where the system cannot allocate, growing a file writes to it. That must never meet a write of data.
TEST_F(DiskFaults, GrowsTheFileOnlyWhileNoDataIsWritten) {
  std::atomic<bool> growing = false;
  std::atomic<size_t> growths = 0;
  std::atomic<size_t> overlaps = 0;
  faults.add([&](const file_call& call) {
    if (!call.path.ends_with(".tud")) return 0;
    if (call.op == file_op::WRITE && growing) ++overlaps;
    if (call.op == file_op::ALLOCATE && call.offset >= 16_MiB) {
      growing = true;
      ++growths;
      std::this_thread::sleep_for(std::chrono::milliseconds{200});
      growing = false;
    }
    return 0;
  });
  download fetch{loop, dir, test::random_bytes(24_MiB, 3)};
  fetch.start();
  fetch.put_all(test::pieces_of(fetch.content.size()));
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  faults.heal();  // before the hook's counters die with this body
  EXPECT_EQ(test::read_file(fetch.finished_path()), fetch.content);
  EXPECT_GT(growths.load(), 0U);
  EXPECT_EQ(overlaps.load(), 0U);
}

// The bytes that a configuration file says are written, as the data file holds them.
std::string recorded_bytes(const cfg_record& record, const std::string& data, range units) {
  const uint64_t start = get_data_pos_from_index(units.index);
  const uint64_t length = std::min(get_data_pos_from_index(units.num), record.file_size - start);
  if (!record.block_index) return data.substr(start, length);
  std::string bytes;
  for (uint64_t at = start; at < start + length; at += DATA_UNIT_SIZE) {
    const auto block = static_cast<uint32_t>(at / record.block_size);
    const auto& entries = record.block_index->entries;
    const auto slot = std::ranges::find(entries, disk_block_entry{block, 1}) - entries.begin();
    const uint64_t place = static_cast<uint64_t>(slot) * record.block_size + at % record.block_size;
    bytes += data.substr(place, std::min<uint64_t>(DATA_UNIT_SIZE, start + length - at));
  }
  return bytes;
}

// Only what a sync of the data file reached survives a power cut. Whenever the configuration file is
// replaced, each range that the new one records must be in that surviving image.
class PowerCut : public DiskFaults, public testing::WithParamInterface<write_mode> {
 protected:
  // Watches every replacement of the configuration file of a download of `content`.
  void watch_records(const std::string& content) {
    faults.add([&](file_call& call) {
      const std::lock_guard lock{guard};
      if (call.op == file_op::SYNC && call.path.ends_with(".tud")) surviving = test::read_file(call.path);
      if (call.op == file_op::RENAME && call.target.ends_with(".tud.cfg")) {
        const std::optional<cfg_record> record = read_cfg_file(call.path);
        if (!record) {
          overstated.push_back("unreadable");
          return 0;
        }
        ++checkpoints;
        for (const range units : record->written) {
          const uint64_t start = get_data_pos_from_index(units.index);
          if (recorded_bytes(*record, surviving, units) !=
              content.substr(start, get_data_pos_from_index(units.num))) {
            overstated.push_back(std::to_string(units.index) + "+" + std::to_string(units.num));
          }
        }
      }
      return 0;
    });
  }

  std::mutex guard;
  std::string surviving;
  size_t checkpoints = 0;
  std::vector<std::string> overstated;
};

TEST_P(PowerCut, LeavesACfgWhoseEveryRangeIsOnDisk) {
  const std::string content = test::random_bytes(9_MiB + 77);
  watch_records(content);

  download fetch{loop, dir, content};
  fetch.start(true, GetParam());
  // In batches, each written and recorded before the next comes, so that there are many checkpoints.
  const std::vector<range> runs = test::shuffled(test::pieces_of(content.size()));
  for (auto batch = runs.begin(); batch < runs.end(); batch += std::min<ptrdiff_t>(10, runs.end() - batch)) {
    fetch.put_all({batch, batch + std::min<ptrdiff_t>(10, runs.end() - batch)});
    // Each batch goes to the disk whole, as a full buffer pool makes it go, so that each makes a checkpoint.
    fetch.with_manager([](data_manager& manager) {
      if (manager.file.data_file) file_info_flush_data_to_file(manager.file, true);
    });
    EXPECT_TRUE(test::wait_until([&] {
      bool settled = false;
      fetch.with_manager([&](data_manager& manager) {
        // The last batch completes the file, which then closes its data file.
        if (!manager.file.data_file) {
          settled = true;
          return;
        }
        const tmp_file& file = *manager.file.data_file;
        settled = manager.file.writing.empty() && !file.checkpointing && !file.waiting_checkpoint;
      });
      return settled;
    }));
  }
  ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  // The file workers may still close and sync the task's files, and the hook's state dies with this body.
  faults.heal();
  const std::lock_guard lock{guard};
  EXPECT_GT(checkpoints, 3U);
  EXPECT_EQ(overstated, std::vector<std::string>{});
}

// A pause closes the download while pieces wait in memory and a write is under way. Nothing that it
// received is lost: the download that goes on has every unit, and the record that the close leaves claims
// only what a sync had put on the disk.
TEST_P(PowerCut, APauseKeepsEveryReceivedUnitAndRecordsItOnlyOnceOnDisk) {
  const std::string content = test::random_bytes(3_MiB + 5);
  watch_records(content);
  // 36 units start a write of whole blocks; 4 more, apart from them, wait in memory behind it.
  const range_list received{{0, 36}, {40, 2}, {45, 2}};
  {
    download fetch{loop, dir, content};
    fetch.start(true, GetParam());
    for (const range units : received) {
      for (uint32_t unit = units.index; unit < units.end(); ++unit) fetch.put({unit, 1});
    }
    fetch.with_manager([](data_manager& manager) { EXPECT_FALSE(manager.file.receiver.pieces.empty()); });
    fetch.close();
  }
  download resumed{loop, dir, content};
  ASSERT_EQ(resumed.resume(), SUCCESS);
  resumed.with_manager([&](data_manager& manager) { EXPECT_EQ(manager.file.receiver.received, received); });
  resumed.put_all(test::pieces_of(content.size()));
  ASSERT_EQ(resumed.wait_for_end(), STATUS_SUCCESS);
  EXPECT_EQ(test::read_file(resumed.finished_path()), content);
  faults.heal();
  const std::lock_guard lock{guard};
  EXPECT_EQ(overstated, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCut, testing::Values(write_mode::direct, write_mode::block_index),
                         test::mode_name);

// A file that its first write completes is renamed without a save in between. A power cut on either side of
// that rename leaves what was synced: before it the data, beside a record that was never synced and so may be
// in any state, from which a resume finishes right; after it the whole file.
TEST_F(DiskFaults, AFileDoneInOneWriteIsWholeOnEitherSideOfItsRenameAfterAPowerCut) {
  const std::string content = test::random_bytes(10_KiB, 11);
  std::mutex guard;
  std::string surviving;
  std::optional<std::string> cfg_before_rename;
  std::string data_before_rename;
  faults.add([&](const file_call& call) {
    const std::lock_guard lock{guard};
    if (call.op == file_op::SYNC && call.path.ends_with(".tud")) surviving = test::read_file(call.path);
    if (call.op == file_op::RENAME && call.target.ends_with(".tmp")) {
      data_before_rename = surviving;
      cfg_before_rename = test::read_file(call.path + ".cfg");
    }
    return 0;
  });
  {
    download fetch{loop, dir, content};
    fetch.start();
    fetch.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
  }
  faults.heal();
  const std::lock_guard lock{guard};
  ASSERT_TRUE(cfg_before_rename);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"file.bin.tmp"});
  EXPECT_EQ(data_before_rename, content);

  const std::string& record = *cfg_before_rename;
  const std::vector<std::pair<std::string, std::optional<std::string>>> records = {
      {"no record", std::nullopt},
      {"an empty record", ""},
      {"half of it", record.substr(0, record.size() / 2)},
      {"all of it", record},
  };
  for (const auto& [name, left] : records) {
    SCOPED_TRACE(name);
    const test::temp_dir cut;
    test::write_file(cut / "file.bin.tud", data_before_rename);
    if (left) test::write_file(cut / "file.bin.tud.cfg", *left);
    download again{loop, cut, content};
    if (again.resume() != SUCCESS) again.start();
    again.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(again.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(again.finished_path()), content);
  }
}

// The first save of a new download is not synced, so an orphan that a kill left in its place must be gone
// from the disk before the new data file takes space there: a power cut would bring it back to vouch for it.
TEST_F(DiskFaults, AnOrphanIsGoneFromTheDiskBeforeTheNewDataFileTakesSpace) {
  const std::string content = test::random_bytes(1_MiB, 5);
  const cfg_record orphan{.file_size = content.size(),
                          .is_temporary = true,
                          .name = "file.bin.tud",
                          .block_size = compute_block_size(content.size()),
                          .written = {{0, 16}}};
  const std::vector<uint8_t> bytes = encode_cfg(orphan);
  test::write_file(dir / "file.bin.tud.cfg", {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  std::mutex guard;
  std::vector<std::string> events;
  faults.add([&](const file_call& call) {
    const std::lock_guard lock{guard};
    if (call.op == file_op::REMOVE && call.path.ends_with(".tud.cfg")) events.emplace_back("orphan removed");
    if (call.op == file_op::SYNC && call.path == dir.path()) events.emplace_back("folder synced");
    if ((call.op == file_op::ALLOCATE || call.op == file_op::WRITE) && call.path.ends_with(".tud"))
      events.emplace_back("data file used");
    return 0;
  });
  {
    download fetch{loop, dir, content};
    fetch.start();
    fetch.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(fetch.wait_for_end(), STATUS_SUCCESS);
    EXPECT_EQ(test::read_file(fetch.finished_path()), content);
  }
  faults.heal();
  const std::lock_guard lock{guard};
  const auto first = [&](const std::string& event) {
    return std::ranges::find(events, event) - events.begin();
  };
  EXPECT_LT(first("orphan removed"), first("folder synced"));
  EXPECT_LT(first("folder synced"), first("data file used"));
}

}  // namespace
}  // namespace dravex
