// A download that is killed, or that fills the disk, goes on to the right file, and fetches again only what
// it had not recorded.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_manager/block_hashes.h"
#include "core/data_manager/cfg_file.h"
#include "end_to_end/engine_fixture.h"
#include "platform/asyn_frame/network_flow.h"
#include "platform/bytes.h"
#include "support/file_faults.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr const char* NAME = "big.bin";

// Whether every range that the configuration file records holds the source's bytes.
testing::AssertionResult records_only_truth(const std::string& folder, const std::string& content) {
  const std::optional<cfg_record> record = read_cfg_file(folder + '/' + NAME + ".tud.cfg");
  if (!record) return testing::AssertionSuccess() << "no configuration file";
  // Without its data file a configuration file vouches for nothing: a resume refuses it.
  const std::string data_path = folder + '/' + NAME + ".tud";
  if (!file_exists(data_path)) return testing::AssertionSuccess() << "no data file";
  const std::string data = read_file(data_path);
  for (const range units : record->written) {
    const uint64_t start = get_data_pos_from_index(units.index);
    const uint64_t length = get_data_pos_from_index(units.num);
    if (data.substr(start, length) != content.substr(start, length)) {
      return testing::AssertionFailure() << "units " << units.index << "+" << units.num << " are wrong";
    }
  }
  return testing::AssertionSuccess();
}

// Continues the download; without a usable configuration file the engine deletes what is left, and it starts
// anew.
uint32_t start_or_continue(const std::string& folder, const std::string& url) {
  uint32_t id = 0;
  if (create_task(folder, {.url = url, .name = NAME, .resume = true}, id) != SUCCESS) {
    EXPECT_EQ(create_task(folder, {.url = url, .name = NAME}, id), SUCCESS);
  }
  EXPECT_EQ(og_start_task(id), SUCCESS);
  return id;
}

class CrashResume : public testing::Test {
 protected:
  // Downloads in a process of its own, which is killed once `wait` returns.
  void download_and_kill(const std::string& url, const std::function<void()>& wait) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (og_init(0) != SUCCESS) ::_exit(3);
      start_or_continue(folder.path(), url);
      std::this_thread::sleep_for(std::chrono::minutes{1});
      ::_exit(4);
    }
    wait();
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
  }

  temp_dir folder;
  nginx server{
      "location /slow/ { alias files/; limit_rate 6m; }"
      "location /slower/ { alias files/; limit_rate 1m; }"};
};

TEST_F(CrashResume, AKillAtAnyMomentEndsInTheRightFile) {
  constexpr uint64_t SIZE = 30_MiB + 4321;
  const std::string content = random_bytes(SIZE, 21);
  server.put(NAME, content);
  const std::string url = server.url(std::string{"slow/"} + NAME);

  std::mt19937 random{12};
  for (int kill = 0; kill < 4; ++kill) {
    const auto moment = std::chrono::milliseconds{50 + random() % 1200};
    SCOPED_TRACE(std::to_string(kill) + ": killed after " + std::to_string(moment.count()) + " ms");
    download_and_kill(url, [&] { std::this_thread::sleep_for(moment); });
    EXPECT_TRUE(records_only_truth(folder.path(), content));
  }

  const uint64_t recorded = file_info_get_downsize_from_cfg_file(folder / (std::string{NAME} + ".tud.cfg"));
  const uint64_t sent_before = server.body_bytes_sent();
  ASSERT_EQ(og_init(0), SUCCESS);
  const download_outcome outcome = finish_download(folder.path(), start_or_continue(folder.path(), url));
  EXPECT_TRUE(outcome.delivered(content));
  og_uninit();
  // Besides what was missing, at most the section that was under way is fetched again.
  EXPECT_LE(server.body_bytes_sent() - sent_before, SIZE - recorded + 16_MiB)
      << recorded << " bytes recorded";
  EXPECT_GT(recorded, 0U) << "the kills came before anything was recorded";
  EXPECT_EQ(folder.entries(), std::vector<std::string>{std::string{NAME} + ".tmp"});
}

// A record is read as a stranger's bytes: one that claims units past its file's end, as a flipped byte makes
// it, is dropped. The data file holds the whole size already, so a resume that believed it would fetch none
// of those units and save the zeros there.
TEST_F(CrashResume, ARecordThatRunsPastItsFileIsDroppedAndTheFileIsRight) {
  constexpr uint64_t SIZE = 12_MiB + 4321;
  const std::string content = random_bytes(SIZE, 22);
  server.put(NAME, content);
  const std::string url = server.url(std::string{"slower/"} + NAME);
  download_and_kill(url, [&] {
    EXPECT_TRUE(
        wait_until([&] { return range_list_get_total_num(recorded_units(folder.path(), NAME)) >= 16; }));
  });
  const std::string cfg_path = folder / (std::string{NAME} + ".tud.cfg");
  std::optional<cfg_record> record = read_cfg_file(cfg_path);
  ASSERT_TRUE(record);
  ASSERT_LT(record->written.back().end(), compute_unit_num(SIZE));
  record->written.add({record->written.back().end(), 1279350340});
  const std::vector<uint8_t> forged = encode_cfg(*record);
  write_file(cfg_path, std::string{forged.begin(), forged.end()});

  ASSERT_EQ(og_init(0), SUCCESS);
  const download_outcome outcome = finish_download(folder.path(), start_or_continue(folder.path(), url));
  og_uninit();
  EXPECT_TRUE(outcome.delivered(content));
}

// Each record is left by a download of 16 MiB that was killed, with its data file at its full size, and then
// rewritten. One whose block index fits no block, or that a download of unknown size wrote first beside a
// data file that a power cut emptied, starts the download over; one of an older writer in units of 16 KiB
// goes on with the bytes that it records.
TEST_F(CrashResume, ResumesFromEveryRecordWithoutCrashingAndFetchesOnlyWhatItLacks) {
  constexpr uint64_t SIZE = 16_MiB;
  constexpr uint32_t RECORDED_UNITS = 160;  // more than half the file
  const std::string content = random_bytes(SIZE, 24);
  server.put(NAME, content);
  const std::string url = server.url(std::string{"slow/"} + NAME);
  const std::string data_path = folder / (std::string{NAME} + ".tud");
  const std::string cfg_path = data_path + ".cfg";
  const uint32_t blocks = block_layout{SIZE, compute_block_size(SIZE)}.block_count();

  struct forgery {
    std::string name;
    std::function<std::vector<uint8_t>(cfg_record)> forge;
    bool keeps_units;
  };
  const std::vector<forgery> forgeries = {
      {"a block index of no entry with 5,000 used slots",
       [](cfg_record record) {
         record.written.clear();
         record.block_index = disk_block_index{.used_slots = 5000};
         return encode_cfg(record);
       },
       false},
      {"a block index whose every entry holds block 0",
       [&](cfg_record record) {
         record.written.clear();
         record.block_index = disk_block_index{
             .used_slots = blocks, .entries = std::vector(blocks, disk_block_entry{.block = 0, .in_use = 1})};
         return encode_cfg(record);
       },
       false},
      {"the first record of a download of unknown size, beside an emptied data file",
       [&](cfg_record record) {
         std::filesystem::resize_file(data_path, 0);
         record.file_size = 0;
         record.written.clear();
         record.check_bitmap.reset();
         record.block_index.emplace();
         return encode_cfg(record);
       },
       false},
      {"the same units in units of 16 KiB",
       [](cfg_record record) {
         constexpr uint32_t QUARTERS = 4;
         range_list quarters;
         for (const range units : record.written)
           quarters.add({units.index * QUARTERS, units.num * QUARTERS});
         record.written = quarters;
         std::vector<uint8_t> bytes = encode_cfg(record);
         constexpr size_t UNIT_SIZE_OFFSET = 4;
         for (size_t byte = 0; byte < sizeof(uint32_t); ++byte)
           bytes[UNIT_SIZE_OFFSET + byte] = static_cast<uint8_t>((DATA_UNIT_SIZE / QUARTERS) >> (8 * byte));
         return bytes;
       },
       true},
  };
  for (const forgery& row : forgeries) {
    SCOPED_TRACE(row.name);
    download_and_kill(url, [&] {
      EXPECT_TRUE(wait_until(
          [&] { return range_list_get_total_num(recorded_units(folder.path(), NAME)) >= RECORDED_UNITS; }));
    });
    const std::optional<cfg_record> record = read_cfg_file(cfg_path);
    ASSERT_TRUE(record);
    ASSERT_EQ(std::filesystem::file_size(data_path), SIZE);
    const range_list recorded = record->written;
    const std::vector<uint8_t> forged = row.forge(*record);
    write_file(cfg_path, std::string{forged.begin(), forged.end()});

    // What the engine read, not what nginx handed to its sockets, of which a pipe cut short reads a part.
    const uint32_t received_before = socket_tcp_device_recved_bytes();
    ASSERT_EQ(og_init(0), SUCCESS);
    const download_outcome outcome = finish_download(folder.path(), start_or_continue(folder.path(), url));
    og_uninit();
    EXPECT_TRUE(outcome.delivered(content));
    EXPECT_TRUE(records_only_truth(folder.path(), content));
    const uint32_t fetched = socket_tcp_device_recved_bytes() - received_before;
    // Besides the bytes, the heads of the replies.
    const uint64_t missing =
        row.keeps_units ? SIZE - uint64_t{range_list_get_total_num(recorded)} * DATA_UNIT_SIZE : SIZE;
    EXPECT_LE(fetched, missing + 1_MiB);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{std::string{NAME} + ".tmp"});
    std::filesystem::remove(folder / (std::string{NAME} + ".tmp"));
  }
}

// The last write, the rename and the removal of the configuration file may each be cut short.
TEST_F(CrashResume, AKillAsItFinishesLeavesNothingWrong) {
  constexpr uint64_t SIZE = 6_MiB + 99;
  const std::string content = random_bytes(SIZE, 23);
  const std::string url = server.put(NAME, content);
  const std::string data = folder / (std::string{NAME} + ".tud");
  const std::string finished = folder / (std::string{NAME} + ".tmp");

  struct kill_point {
    std::string name;
    std::function<bool(const file_call&)> is_reached;
  };
  size_t cfg_removals = 0;  // the first is that of a stale one, before the data file is made
  const std::vector<kill_point> points = {
      {"the write of the file's end",
       [&](const file_call& call) {
         return call.op == file_op::WRITE && call.path == data && call.offset + call.size == SIZE;
       }},
      {"the rename", [&](const file_call& call) { return call.op == file_op::RENAME && call.path == data; }},
      {"the removal of the configuration file",
       [&](const file_call& call) {
         return call.op == file_op::REMOVE && call.path == data + ".cfg" && ++cfg_removals == 2;
       }},
  };
  for (const kill_point& point : points) {
    SCOPED_TRACE(point.name);
    cfg_removals = 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      file_faults faults{[&](file_call& call) {
        if (point.is_reached(call)) ::raise(SIGKILL);
        return 0;
      }};
      if (og_init(0) != SUCCESS) ::_exit(3);
      start_or_continue(folder.path(), url);
      std::this_thread::sleep_for(std::chrono::minutes{1});
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    EXPECT_TRUE(records_only_truth(folder.path(), content));
    if (file_exists(finished)) {
      EXPECT_EQ(read_file(finished), content) << "a file that got its name is right";
    }

    ASSERT_EQ(og_init(0), SUCCESS);
    EXPECT_TRUE(finish_download(folder.path(), start_or_continue(folder.path(), url)).delivered(content));
    og_uninit();
    EXPECT_EQ(folder.entries(), std::vector<std::string>{std::string{NAME} + ".tmp"});
    std::filesystem::remove(finished);
  }
}

class FullDisk : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server;
};

TEST_F(FullDisk, FailsTheTaskAndALaterResumeCompletes) {
  const std::string content = random_bytes(20_MiB + 99, 5);
  const std::string url = server.put(NAME, content);
  {
    file_faults faults;
    faults.fail(file_op::WRITE, ".tud", ENOSPC, 20);
    const download_outcome outcome = download({.url = url, .name = NAME});
    EXPECT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.info.error_code, 108U);
    EXPECT_FALSE(file_exists(outcome.path));
  }
  EXPECT_TRUE(records_only_truth(folder.path(), content));
  ASSERT_TRUE(file_exists(folder / (std::string{NAME} + ".tud.cfg")));
  const download_outcome resumed = download({.url = url, .name = NAME, .resume = true});
  EXPECT_TRUE(resumed.delivered(content));
}

class BlockIndexTask : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server{"location /slow/ { alias files/; limit_rate 4m; }"};
};

// Blocks land in the data file as they come from three pipes; the finished file is in order all the same.
TEST_F(BlockIndexTask, DeliversTheRightFileAcrossARestart) {
  const std::string content = random_bytes(24_MiB + 777, 31);
  server.put(NAME, content);
  const std::string url = server.url(std::string{"slow/"} + NAME);

  uint32_t first = 0;
  ASSERT_EQ(create_task(folder.path(), {.url = url, .name = NAME}, first), SUCCESS);
  ASSERT_EQ(og_set_task_write_mode(first, 1), SUCCESS);
  ASSERT_EQ(og_start_task(first), SUCCESS);
  ASSERT_TRUE(wait_for_task(first, [](const og_task_info& info) { return info.written_size >= 6_MiB; }));
  end_task(first);
  ASSERT_EQ(og_uninit(), SUCCESS);
  const std::optional<cfg_record> record = read_cfg_file(folder / (std::string{NAME} + ".tud.cfg"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->block_index) << "recorded as block-index mode";

  ASSERT_EQ(og_init(0), SUCCESS);
  const uint32_t resumed = start_download(folder.path(), {.url = url, .name = NAME, .resume = true});
  uint32_t mode = 0;
  EXPECT_EQ(og_get_task_write_mode(resumed, &mode), SUCCESS);
  EXPECT_EQ(mode, 1U);
  EXPECT_TRUE(finish_download(folder.path(), resumed).delivered(content));
  uint32_t most_at_once = 0;
  for (const nginx_access& access : server.accesses())
    most_at_once = std::max(most_at_once, access.open_connections);
  EXPECT_GE(most_at_once, 2U);
  EXPECT_LE(most_at_once, 3U);
}

}  // namespace
}  // namespace dravex::test
