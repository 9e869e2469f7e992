// What a torrent task that succeeds tells the statistics reporter: each finished sub-file, then the torrent.
#include <filesystem>
#include <string>
#include <vector>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/bt_task_internal.h"
#include "engine/engine_call.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/identity.h"
#include "services/reporter/reporter.h"
#include "support/files.h"
#include "support/report_packets.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// A report's fields, behind its command's head.
std::string body_of(const report_packet& packet) {
  return command_of(packet).substr(12 + 8);
}

result on_task(uint32_t id, const std::function<void(bt_task&)>& action) {
  return tm_post_function([&] {
    download_task* task = nullptr;
    DRAVEX_TRY(tm_get_task_by_id(id, task));
    action(static_cast<bt_task&>(*task));
    return SUCCESS;
  });
}

TEST(BtReports, ATorrentThatSucceedsReportsEachSubFileAndThenItself) {
  set_peerid("0123456789ABCDEF");
  ASSERT_EQ(og_init(0), SUCCESS);
  const temp_dir source;
  const temp_dir save;
  // The second file is too small to be offered to the index, but its statistics are reported.
  const torrent_files made = make_torrent(source, {{"big.bin", 100000}, {"small.bin", 5000}});
  std::filesystem::copy(source / made.title, save / made.title);
  const std::string path = save.path() + "/";
  const std::vector<uint32_t> indexes{0, 1};
  uint32_t id = 0;
  ASSERT_EQ(
      og_create_bt_task(made.torrent.c_str(), static_cast<uint32_t>(made.torrent.size()), path.c_str(),
                        static_cast<uint32_t>(path.size()), indexes.data(), 2, OG_NAMES_BY_DEFAULT, &id),
      SUCCESS);
  std::vector<report_packet> seen;  // core thread
  ASSERT_EQ(on_task(id,
                    [&](bt_task& task) {
                      reporter_watch_hand_over([&](const report_packet& packet) { seen.push_back(packet); });
                      // As a resource server would have named them, without knowing the files.
                      for (auto& [index, sub_file] : task.sub_files) {
                        sub_file.hub.cid = filled_id(static_cast<uint8_t>(0x10 + index));
                        sub_file.hub.gcid = filled_id(static_cast<uint8_t>(0x20 + index));
                        sub_file.hub.block_ids.assign(CID_SIZE, 0x30);
                        sub_file.hub.block_size = 256 * 1024;
                      }
                    }),
            SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  ASSERT_TRUE(wait_until([&] { return task_info_of(id).state == OG_TASK_SUCCESS; }));
  std::vector<report_packet> reports;
  ASSERT_EQ(on_task(id,
                    [&](bt_task&) {
                      reporter_watch_hand_over(nullptr);
                      reports = seen;
                    }),
            SUCCESS);
  std::vector<uint16_t> ids;
  ids.reserve(reports.size());
  for (const report_packet& packet : reports) ids.push_back(packet.command_id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{4003, 4007, 4007, 4011}));
  if (ids.size() == 4) {
    // Each names its file by index behind the info hash, and the torrent's report counts both files.
    for (const size_t at : {0U, 1U, 2U}) {
      const std::string body = body_of(reports[at]);
      byte_reader in{bytes_of(body)};
      in.skip(in.le32() + 4 + CID_SIZE);
      EXPECT_EQ(in.le32(), at == 2 ? 1U : 0U);
    }
    const std::string body = body_of(reports[3]);
    byte_reader in{bytes_of(body)};
    in.skip(in.le32() + 4 + CID_SIZE);
    EXPECT_EQ(in.text(in.le32()), made.title);
    EXPECT_EQ(in.le32(), 2U);
    EXPECT_EQ(in.le64(), 105000U);
  }
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
