// Every report is built whole, framed as the statistics servers decipher it, and then dropped.

#include "services/reporter/reporter.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/identity.h"
#include "services/openssl_framing.h"
#include "support/report_packets.h"

namespace dravex::test {
namespace {

struct report_case {
  const char* name;
  std::function<result(report_packet&)> build;
  uint16_t command_id;
  size_t length;  // of the plain command behind its first 12 bytes
};

TEST(Reporter, BuildsEveryReportAsItsServerReadsIt) {
  set_peerid("0123456789ABCDEF");
  ASSERT_EQ(init_reporter_module(), SUCCESS);
  const std::array<content_id, 3> hashes{filled_id(7), filled_id(8), filled_id(9)};
  const content_id cid = filled_id(1);
  const content_id gcid = filled_id(2);
  const std::string_view url = "http://example.org/a.bin";  // 24 bytes
  const size_t common = 16 + 5 + 8;                         // peer id, version, partner id
  const bt_file_report sub_file{.title = "title",
                                .path = "dir/a.bin",
                                .file_size = 100,
                                .cid = cid,
                                .gcid = gcid,
                                .block_hashes = hashes};
  const emule_report emule{.file_name = "e.bin", .cid = cid, .gcid = gcid, .block_hashes = hashes};
  const std::vector<report_case> cases{
      {"download failure",
       [&](report_packet& packet) {
         return reporter_build_report_dw_fail_cmd({.origin = {.url = url}, .cid = cid}, packet);
       },
       3011, 93 + 16 + 24 + 20 + 5 + 8},
      {"inserted resource",
       [&](report_packet& packet) {
         return reporter_build_report_insertsres_cmd(
             {.origin = {.url = url}, .cid = cid, .gcid = gcid, .block_hashes = hashes, .suffix = "bin"},
             packet);
       },
       2005, 82 + 16 + 24 + 40 + 60 + 3 + 8},
      {"torrent resource",
       [&](report_packet& packet) { return reporter_build_report_bt_insert_res_cmd(sub_file, packet); }, 4003,
       80 + 16 + 60 + 60 + 8},
      {"torrent file",
       [&](report_packet& packet) { return reporter_build_report_bt_download_stat_cmd(sub_file, packet); },
       4007, 124 + common + 60 + 5 + 9},
      {"torrent task",
       [&](report_packet& packet) {
         return reporter_build_report_bt_task_download_stat_cmd({.title = "title"}, packet);
       },
       4011, 76 + common + 20 + 5},
      {"eMule resource",
       [&](report_packet& packet) { return reporter_build_emule_report_insertsres_cmd(emule, packet); }, 5003,
       72 + 16 + 16 + 5 + 40 + 60 + 8},
      {"eMule file", [&](report_packet& packet) { return reporter_build_report_emule_dl_cmd(emule, packet); },
       5005, 125 + common + 16 + 5 + 40},
  };
  // The counter is the process's: it starts at 0 when the library loads, and each report takes the next.
  std::optional<uint32_t> sequence;
  for (const report_case& each : cases) {
    SCOPED_TRACE(each.name);
    report_packet packet;
    ASSERT_EQ(each.build(packet), SUCCESS);
    const std::string bytes{text_of(packet.bytes)};
    const size_t head_end = bytes.find("\r\n\r\n") + 4;
    const std::string command = bytes.substr(head_end);
    EXPECT_NE(bytes.find("Content-Length:" + std::to_string(command.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(command.size(), 12 + (each.length + 16) / 16 * 16);  // a whole block even for a multiple of 16
    const std::optional<std::string> plain = openssl_decipher(command);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size() - 12, each.length);
    byte_reader in{bytes_of(*plain)};
    EXPECT_EQ(in.le32(), 54U);
    const uint32_t taken = in.le32();
    if (sequence) {
      EXPECT_EQ(taken, *sequence);
    }
    sequence = taken + 1;
    in.skip(4 + 4 + 2);
    EXPECT_EQ(in.le16(), each.command_id);
    EXPECT_EQ(reporter_commit_cmd(std::move(packet)), SUCCESS);
  }
}

TEST(Reporter, BuildsNothingWithoutTheIdsItNeeds) {
  set_peerid("0123456789ABCDEF");
  report_packet packet;
  EXPECT_EQ(reporter_build_report_dw_fail_cmd({}, packet), REPORTER_INVALID_CID);
  EXPECT_EQ(reporter_build_report_insertsres_cmd({.cid = filled_id(1)}, packet), REPORTER_INVALID_GCID);
  EXPECT_EQ(reporter_build_report_insertsres_cmd({.cid = filled_id(1), .gcid = filled_id(2)}, packet),
            REPORTER_NO_BLOCK_HASHES);
  EXPECT_TRUE(packet.bytes.empty());
}

}  // namespace
}  // namespace dravex::test
