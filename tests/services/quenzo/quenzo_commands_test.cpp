// The offline-download service's commands, field by field, and the readers of its replies.

#include "services/quenzo/quenzo_commands.h"

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "services/hub_framing/hub_command.h"

namespace dravex::test {
namespace {

const quenzo_account ACCOUNT{.jump_key = "12345678", .user_id = 99, .vip_level = 3};

struct plain_header {
  uint32_t version, sequence, length, product_flag;
  uint16_t command_id;
};

plain_header header_of(std::span<const uint8_t> command) {
  byte_reader in{command};
  plain_header header{
      .version = in.le32(), .sequence = in.le32(), .length = in.le32(), .product_flag = in.le32()};
  in.skip(2);
  header.command_id = in.le16();
  EXPECT_EQ(in.remaining(), header.length);  // the length counts the bytes behind the header
  return header;
}

TEST(QuenzoCommands, AnnounceTheLengthsThatTheServiceExpects) {
  const std::array<uint8_t, 20> info_hash{};
  const std::array<uint32_t, 3> files{4, 7, 9};
  const std::string url(20, 'u');
  struct row {
    const char* name;
    std::vector<uint8_t> command;
    uint16_t command_id;
    uint32_t length;
  };
  const std::vector<row> rows{
      {"commit new", build_commit_new_cmd(5, ACCOUNT, {.source = url, .name = "nine.name"}), 12, 95},
      {"commit without a name", build_commit_new_cmd(5, ACCOUNT, {.source = url}), 12, 8 + 22 + 36 + 20},
      {"commit torrent", build_commit_bt_cmd(5, ACCOUNT, info_hash, "ten bytes.", files), 13, 104},
      {"query", build_query_cmd(5, ACCOUNT, 77, "0123456789ABCDEFXYZ"), 3, 8 + 48},
      {"query torrent", build_query_bt_main_cmd(5, ACCOUNT, 77), 7, 8 + 24},
      {"query sub-files", build_query_bt_sub_files_cmd(5, ACCOUNT, 77, files, "0123456789ABCDEF"), 26,
       8 + 12 + 44},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    const plain_header header = header_of(each.command);
    EXPECT_EQ(header.version, 10U);
    EXPECT_EQ(header.sequence, 5U);
    EXPECT_EQ(header.product_flag, 8192U);
    EXPECT_EQ(header.command_id, each.command_id);
    EXPECT_EQ(header.length, each.length);
  }
}

TEST(QuenzoCommands, NameLosesOnlyATrailingWorkingSuffix) {
  const std::vector<std::pair<std::string_view, std::string_view>> names{
      {"my.tudor.avi", "my.tudor.avi"},
      {"film.avi.tud", "film.avi"},
      {"a.tud.tud", "a.tud"},
      {".tud", ""},
      {"plain", "plain"},
  };
  for (const auto& [given, sent] : names) EXPECT_EQ(quenzo_item_name(given), sent) << given;
}

// A download entry as the service writes it, with fields behind the known ones.
std::vector<uint8_t> download_entry(uint32_t status, std::string_view url, std::string_view peer_cid,
                                    std::string_view extra = {}) {
  byte_writer in;
  in.le32(0);
  hub_string(in, "x").le64(1);
  hub_string(in, "y").le32(status).le64(3000).le32(0).le32(0x55).le32(2500).le32(0);
  hub_string(in, url);
  hub_string(in, "http://ref/");
  hub_string(in, "Cookie: k=v");
  hub_string(in, "");
  hub_string(in, peer_cid).le32(0);
  in.le32(1);
  hub_string(in, "http://other/");
  byte_writer peer;
  hub_string(peer, "0123456789ABCDEF");
  hub_string(peer, "10.0.0.7").le16(3077).le16(3078).le32(0x1234).le32(0);
  in.le32(1).le32(static_cast<uint32_t>(peer.size())).bytes(peer.written());
  hub_string(in, "").le64(0).text(extra);
  return in.take();
}

std::vector<uint8_t> query_reply(const std::vector<std::vector<uint8_t>>& entries, uint16_t result) {
  byte_writer out;
  out.le32(static_cast<uint32_t>(entries.size()));
  for (const auto& entry : entries) out.le32(static_cast<uint32_t>(entry.size())).bytes(entry);
  out.le16(result).le32(0).le32(0);
  return out.take();
}

TEST(QuenzoReplies, ReadAQueryWhoseEntriesCarryMoreThanTheClientKnows) {
  const std::vector<uint8_t> body = query_reply(
      {download_entry(2, "http://copy/", std::string(20, 'c'), "newer fields"), download_entry(1, "", "")},
      0);
  quenzo_query_reply reply;
  ASSERT_EQ(read_query_reply(body, reply), SUCCESS);
  ASSERT_EQ(reply.entries.size(), 2U);
  const quenzo_download_entry& first = reply.entries[0];
  EXPECT_EQ(first.status, 2U);
  EXPECT_EQ(first.file_size, 3000U);
  EXPECT_EQ(first.status_word, 0x55U);
  EXPECT_EQ(first.progress, 2500U);
  EXPECT_EQ(first.url, "http://copy/");
  EXPECT_EQ(first.cookie, "Cookie: k=v");
  ASSERT_EQ(first.peers.size(), 1U);
  EXPECT_EQ(first.peers[0].address, "10.0.0.7");
  EXPECT_EQ(first.peers[0].capability, 0x34);
  EXPECT_EQ(reply.entries[1].status, 1U);

  // Every cut of the reply fails once, however far the reader got.
  for (size_t cut = 0; cut < body.size() - 8; ++cut) {
    quenzo_query_reply partial;
    EXPECT_EQ(read_query_reply(std::span{body}.first(cut), partial), BUFFER_OVERFLOW) << cut;
  }
}

TEST(QuenzoReplies, ACommitThatTheServiceRefusedEndsWithItsResult) {
  byte_writer refused;
  refused.le32(7).le32(1000000);  // a message longer than the reply
  quenzo_commit_reply reply;
  EXPECT_EQ(read_commit_new_reply(refused.written(), reply), static_cast<result>(7));
  EXPECT_EQ(read_commit_bt_reply(refused.written(), reply), static_cast<result>(7));

  byte_writer accepted;
  accepted.le32(0);
  hub_string(accepted, "ok");
  for (int i = 1; i <= 4; ++i) accepted.le64(i);
  accepted.le32(5);
  for (int i = 6; i <= 10; ++i) accepted.le64(i);
  accepted.le32(1).le32(0).le32(0);
  hub_string(accepted, "").le64(77);
  for (int i = 0; i < 4; ++i) hub_string(accepted, "s");
  accepted.le64(0).le32(0).le32(0).le32(1234);
  for (int i = 0; i < 3; ++i) hub_string(accepted, "");
  ASSERT_EQ(read_commit_new_reply(accepted.written(), reply), SUCCESS);
  EXPECT_EQ(reply.figures.first, (std::array<uint64_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(reply.figures.fifth, 5U);
  EXPECT_EQ(reply.figures.tenth, 10U);
  ASSERT_EQ(reply.entries.size(), 1U);
  EXPECT_EQ(reply.entries[0].offline_task_id, 77U);
  EXPECT_EQ(reply.entries[0].progress, 1234U);
}

}  // namespace
}  // namespace dravex::test
