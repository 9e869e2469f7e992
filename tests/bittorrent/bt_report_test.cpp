// What a torrent task tells the statistics reporter: each sub-file as it finishes, with the time it was
// open, then the torrent once all have; nothing of files that were there before it ran.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/bt_task_internal.h"
#include "core/data_manager/block_hashes.h"
#include "engine/engine_call.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/sha1.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "services/reporter/reporter.h"
#include "support/files.h"
#include "support/report_packets.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

// A report's fields, behind its command's head.
std::string body_of(const report_packet& packet) {
  return command_of(packet).substr(12 + 8);
}

// The file index that a sub-file's report names behind the peer id and the info hash.
uint32_t file_index_of(const report_packet& packet) {
  const std::string body = body_of(packet);
  byte_reader in{bytes_of(body)};
  in.skip(in.le32() + 4 + CID_SIZE);
  return in.le32();
}

// The download time and average speed of a sub-file's statistics.
std::pair<uint32_t, uint32_t> time_and_speed_of(const report_packet& packet) {
  const std::string body = body_of(packet);
  byte_reader in{bytes_of(body)};
  in.skip(in.le32() + 4 + CID_SIZE + 4);  // the peer id, the info hash, the file index
  in.skip(in.le32() + 8);                 // the title, the size
  in.skip(2 * (4 + CID_SIZE));            // the cid and the gcid
  in.skip(in.le32() + 8 + 8 + 8);         // the path, the size again and two words
  const uint32_t seconds = in.le32();
  return {seconds, in.le32()};
}

// The gcid of a sub-file's statistics.
content_id gcid_of(const report_packet& packet) {
  const std::string body = body_of(packet);
  byte_reader in{bytes_of(body)};
  in.skip(in.le32() + 4 + CID_SIZE + 4);  // the peer id, the info hash, the file index
  in.skip(in.le32() + 8);                 // the title, the size
  in.skip(4 + CID_SIZE);                  // the cid
  EXPECT_EQ(in.le32(), CID_SIZE);
  return in.array<CID_SIZE>();
}

// The cid of a file of more than three samples, as a resource server names it: its first, middle and last
// 20 KiB.
content_id three_part_cid(std::string_view bytes) {
  constexpr size_t SAMPLE = 20 * 1024;
  sha1_ctx digest;
  for (const size_t at : {size_t{0}, bytes.size() / 3, bytes.size() - SAMPLE})
    sha1_update(digest, bytes_of(bytes.substr(at, SAMPLE)));
  return sha1_finish(digest);
}

// The gcid of a file's bytes: the hash of the hashes of its blocks.
content_id gcid_of_bytes(std::string_view bytes) {
  const uint32_t block_size = compute_block_size(bytes.size());
  sha1_ctx digest;
  for (size_t at = 0; at < bytes.size(); at += block_size)
    sha1_update(digest, sha1_of(bytes_of(bytes.substr(at, block_size))));
  return sha1_finish(digest);
}

std::vector<uint16_t> ids_of(const std::vector<report_packet>& packets) {
  std::vector<uint16_t> ids;
  ids.reserve(packets.size());
  for (const report_packet& packet : packets) ids.push_back(packet.command_id);
  return ids;
}

class BtReports : public testing::Test {
 protected:
  BtReports() {
    set_peerid("0123456789ABCDEF");
    EXPECT_EQ(og_init(0), SUCCESS);
  }
  ~BtReports() override {
    if (id != 0) {
      on_task([](bt_task&) { reporter_watch_hand_over(nullptr); });
      ignore_result(result{og_stop_task(id)});
      EXPECT_EQ(og_delete_task(id), SUCCESS);
    }
    og_uninit();
  }

  void on_task(const std::function<void(bt_task&)>& action) {
    EXPECT_EQ(tm_post_function([&] {
                download_task* task = nullptr;
                DRAVEX_TRY(tm_get_task_by_id(id, task));
                action(static_cast<bt_task&>(*task));
                return SUCCESS;
              }),
              SUCCESS);
  }

  // Watches the hand-over, and gives the sub-files ids as a resource server would name them, so that their
  // reports can be built. The file ids are made up, as they are checked only once a file is whole; the block
  // ids are the files' own, since each block is checked against them as it arrives.
  void watch_reports() {
    on_task([this](bt_task& task) {
      reporter_watch_hand_over([this](const report_packet& packet) { seen.push_back(packet); });
      for (auto& [index, sub_file] : task.sub_files) {
        sub_file.hub.cid = filled_id(static_cast<uint8_t>(0x10 + index));
        sub_file.hub.gcid = filled_id(static_cast<uint8_t>(0x20 + index));
        const std::string_view bytes = made.contents.at(index);
        const uint32_t block_size = compute_block_size(bytes.size());
        sub_file.hub.block_size = block_size;
        sub_file.hub.block_ids.clear();
        for (size_t at = 0; at < bytes.size(); at += block_size) {
          const content_id block = sha1_of(bytes_of(bytes.substr(at, block_size)));
          sub_file.hub.block_ids.insert(sub_file.hub.block_ids.end(), block.begin(), block.end());
        }
      }
    });
  }

  std::vector<report_packet> reports() {
    std::vector<report_packet> copy;
    on_task([&](bt_task&) { copy = seen; });
    return copy;
  }

  bool wait_open(uint32_t index) {
    return wait_until([&] {
      bool open = false;
      on_task([&](bt_task& task) { open = task.open_file == index; });
      return open;
    });
  }

  // Hands the sub-file all its bytes once it is open, unit by unit, as a peer would.
  void receive_file(uint32_t index) {
    ASSERT_TRUE(wait_open(index));
    const std::string& bytes = made.contents.at(index);
    on_task([&](bt_task& task) {
      resource peer{resource_type::bt};
      data_pipe pipe{pipe_type::bt, peer};
      for (size_t at = 0; at < bytes.size(); at += BT_UNIT_SIZE) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(BT_UNIT_SIZE, bytes.size() - at));
        data_buffer buffer = data_buffer::unpooled(length);
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(at), length, buffer.data());
        const uint32_t unit = static_cast<uint32_t>(at / BT_UNIT_SIZE);
        range_data_buffer data{.units = sub_file_to_padded(task.layout, index, {unit, 1}),
                               .data_length = length,
                               .buffer = std::move(buffer)};
        EXPECT_EQ(bdm_pipe_functions(task).put_data(pipe, std::move(data)), SUCCESS);
      }
    });
  }

  bool has_finished(uint32_t index) {
    bt_file_info_for_user record{};
    return og_get_bt_file_info(id, index, &record) == SUCCESS && record.status == 2;
  }

  temp_dir source;
  temp_dir save;
  torrent_files made;
  uint32_t id = 0;
  std::vector<report_packet> seen;  // core thread
};

// Whole pieces of 32 KiB in each file, so that each file verifies on its own bytes. The second file is too
// small to be offered to the index, but its statistics are reported.
TEST_F(BtReports, EachSubFileIsReportedAsItFinishesWithTheTimeItWasOpenAndThenTheTorrent) {
  made = make_torrent(source, {{"big.bin", 131072}, {"small.bin", 5000}});
  id = start_bt_task(made.torrent, {0, 1}, save.path());
  watch_reports();
  ASSERT_TRUE(wait_open(0));
  advance_clock(30s);
  receive_file(0);
  ASSERT_TRUE(wait_until([&] { return has_finished(0); }));
  const std::vector<report_packet> first = reports();
  ASSERT_EQ(ids_of(first), (std::vector<uint16_t>{4003, 4007}));
  EXPECT_EQ(file_index_of(first[0]), 0U);
  EXPECT_EQ(file_index_of(first[1]), 0U);
  const auto [seconds, speed] = time_and_speed_of(first[1]);
  EXPECT_GE(seconds, 30U);
  EXPECT_LT(seconds, 90U);  // a slow machine's own seconds count too
  EXPECT_EQ(speed, 131072 / seconds);

  receive_file(1);
  ASSERT_TRUE(wait_until([&] { return task_info_of(id).state == OG_TASK_SUCCESS; }));
  const std::vector<report_packet> all = reports();
  ASSERT_EQ(ids_of(all), (std::vector<uint16_t>{4003, 4007, 4007, 4011}));
  EXPECT_EQ(file_index_of(all[2]), 1U);
  const std::string body = body_of(all[3]);
  byte_reader in{bytes_of(body)};
  in.skip(in.le32() + 4 + CID_SIZE);
  EXPECT_EQ(in.text(in.le32()), made.title);
  EXPECT_EQ(in.le32(), 2U);
  EXPECT_EQ(in.le64(), 136072U);
}

// A file whose data an earlier run wrote whole is verified where it lies, and is reported as it takes its
// name. The earlier run held it back by a hub's cid that its data did not match.
TEST_F(BtReports, AFileResumedWholeIsReportedAsItTakesItsName) {
  made = make_torrent(source, {{"a.bin", 131072}});
  const std::string path = save.path() + "/";
  const std::vector<uint32_t> indexes{0};
  const auto create = [&] {
    ASSERT_EQ(
        og_create_bt_task(made.torrent.c_str(), static_cast<uint32_t>(made.torrent.size()), path.c_str(),
                          static_cast<uint32_t>(path.size()), indexes.data(), 1, OG_NAMES_BY_DEFAULT, &id),
        SUCCESS);
  };
  create();
  on_task([](bt_task& task) {
    bt_sub_file& sub_file = task.sub_files.at(0);
    sub_file.hub.known = true;
    sub_file.hub.cid = filled_id(0x10);
  });
  ASSERT_EQ(og_start_task(id), SUCCESS);
  receive_file(0);
  bt_file_info_for_user record{};
  ASSERT_TRUE(
      wait_until([&] { return og_get_bt_file_info(id, 0, &record) == SUCCESS && record.status == 3; }));
  EXPECT_EQ(record.error_code, BT_ERR_CID_MISMATCH);
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(save.path() + "/" + made.title + "/a.bin.tud.cfg"));

  create();
  watch_reports();
  ASSERT_EQ(og_start_task(id), SUCCESS);
  ASSERT_TRUE(wait_until([&] { return task_info_of(id).state == OG_TASK_SUCCESS; }));
  EXPECT_EQ(ids_of(reports()), (std::vector<uint16_t>{4003, 4007, 4011}));
}

// A file that the hub knows by its cid alone has its blocks hashed before it takes its name, and reports the
// gcid that they give.
TEST_F(BtReports, AFileThatTheHubKnowsByItsCidAloneReportsTheGcidOfItsData) {
  made = make_torrent(source, {{"a.bin", 131072}});
  const std::string path = save.path() + "/";
  const std::vector<uint32_t> indexes{0};
  ASSERT_EQ(
      og_create_bt_task(made.torrent.c_str(), static_cast<uint32_t>(made.torrent.size()), path.c_str(),
                        static_cast<uint32_t>(path.size()), indexes.data(), 1, OG_NAMES_BY_DEFAULT, &id),
      SUCCESS);
  on_task([this](bt_task& task) {
    reporter_watch_hand_over([this](const report_packet& packet) { seen.push_back(packet); });
    bt_sub_file& sub_file = task.sub_files.at(0);
    sub_file.hub.known = true;
    sub_file.hub.cid = three_part_cid(made.contents.at(0));
  });
  ASSERT_EQ(og_start_task(id), SUCCESS);
  receive_file(0);
  ASSERT_TRUE(wait_until([&] { return task_info_of(id).state == OG_TASK_SUCCESS; }))
      << task_info_of(id).error_code;
  const std::vector<report_packet> all = reports();
  ASSERT_EQ(ids_of(all), (std::vector<uint16_t>{4007, 4011}));
  EXPECT_EQ(gcid_of(all[0]), gcid_of_bytes(made.contents.at(0)));
}

TEST_F(BtReports, ATorrentWhoseFilesWereAllThereBeforeItRanReportsNothing) {
  made = make_torrent(source, {{"big.bin", 100000}, {"small.bin", 5000}});
  std::filesystem::copy(source / made.title, save / made.title);
  const std::string path = save.path() + "/";
  const std::vector<uint32_t> indexes{0, 1};
  ASSERT_EQ(
      og_create_bt_task(made.torrent.c_str(), static_cast<uint32_t>(made.torrent.size()), path.c_str(),
                        static_cast<uint32_t>(path.size()), indexes.data(), 2, OG_NAMES_BY_DEFAULT, &id),
      SUCCESS);
  watch_reports();
  ASSERT_EQ(og_start_task(id), SUCCESS);
  ASSERT_TRUE(wait_until([&] { return task_info_of(id).state == OG_TASK_SUCCESS; }));
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace dravex::test
