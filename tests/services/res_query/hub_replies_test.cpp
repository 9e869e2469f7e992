// The hubs' replies, read up to their first fault.

#include "services/res_query/hub_replies.h"

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "services/hub_framing/hub_command.h"

namespace dravex::test {
namespace {

std::vector<uint8_t> peer_entry(std::string_view peer_id, std::span<const uint8_t> tail) {
  byte_writer entry;
  hub_string(entry, peer_id);
  hub_string(entry, "skipped").le32(0x0100007F).le16(3077).bytes(tail);
  return byte_writer{}.le32(static_cast<uint32_t>(entry.size())).bytes(entry.written()).take();
}

std::vector<uint8_t> peer_reply(std::string_view gcid, const std::vector<std::vector<uint8_t>>& entries) {
  byte_writer body;
  body.u8(0);
  hub_string(body, "").le64(5000);
  hub_string(body, gcid).u8(0).le32(static_cast<uint32_t>(entries.size()));
  for (const auto& entry : entries) body.bytes(entry);
  return body.le32(0).le16(0).take();
}

TEST(HubReplies, ReadPeersInTheirTwoShapes) {
  const std::vector<uint8_t> wide = byte_writer{}.le16(3078).u8(1).u8(0).le32(0x40).le32(99).take();
  const std::vector<uint8_t> narrow{0x08};
  peer_res_reply reply;
  ASSERT_EQ(read_peer_res_reply(peer_reply(std::string(20, 'g'), {peer_entry("0123456789ABCDEF", wide),
                                                                  peer_entry("FEDCBA9876543210", narrow)}),
                                reply),
            SUCCESS);
  ASSERT_EQ(reply.peers.size(), 2U);
  EXPECT_EQ(reply.peers[0].udp_port, 3078);
  EXPECT_EQ(reply.peers[0].capability, 0x40U);
  EXPECT_FALSE(reply.peers[1].udp_port.has_value());
  EXPECT_EQ(reply.peers[1].capability, 0x08U);
  EXPECT_EQ(reply.peers[1].tcp_port, 3077);

  peer_res_reply short_gcid;
  EXPECT_EQ(read_peer_res_reply(peer_reply(std::string(19, 'g'), {}), short_gcid), HUB_REPLY_OUT_OF_RANGE);
  peer_res_reply bad_peer;
  EXPECT_EQ(read_peer_res_reply(peer_reply(std::string(20, 'g'), {peer_entry("0123456789ABCDEF", narrow),
                                                                  peer_entry("short", narrow)}),
                                bad_peer),
            FAILURE);
  EXPECT_EQ(bad_peer.peers.size(), 1U);  // the first is kept
}

TEST(HubReplies, ReadTrackerPeersUpToTheFirstBadOne) {
  byte_writer body;
  body.u8(0).le32(3);
  for (const uint32_t id_length : {16U, 8U, 16U}) {
    body.le32(id_length).text(std::string(16, 'p')).le32(0x0100007F).le16(1).le16(2).u8(0).u8(0).le32(0);
  }
  body.le32(0).le32(600).le16(0);
  tracker_res_reply reply;
  EXPECT_EQ(read_tracker_res_reply(body.written(), reply), FAILURE);
  EXPECT_EQ(reply.peers.size(), 1U);
}

TEST(HubReplies, ReadCdnServersUntilOneIsMalformed) {
  const std::vector<std::pair<std::string, size_t>> texts{
      {R"(<script>{ip:"1.2.3.4",port:80}{ip:"5.6.7.8",port:8080}{ip:"9.9.9.9",port:123456789}</script>)", 2},
      {R"(<script>{ip:"1.2.3.4",port:80}</script>{ip:"5.6.7.8",port:81})", 1},
      {R"({ip:"1.2.3.4",port:80}</script>)", 0},
      {"<script>{ip:\"" + std::string(129, 'a') + "\",port:80}</script>", 0},
  };
  for (const auto& [text, count] : texts) EXPECT_EQ(read_cdn_servers(text).size(), count) << text;
  EXPECT_EQ(read_cdn_servers(texts[0].first)[1].port, 8080);
}

std::vector<uint8_t> enrolment_reply(size_t name_length, uint32_t entry_length, uint32_t value) {
  byte_writer body;
  body.u8(1);
  hub_string(body, std::string(name_length, 'n')).u8(0);
  hub_string(body, "a");
  hub_string(body, "b").le32(1).le32(entry_length);
  hub_string(body, "x");
  hub_string(body, "y");
  hub_string(body, "z");
  return body.le32(1).le32(12).le32(value).le32(0).le32(0).le32(0).take();
}

std::vector<uint8_t> bt_info_reply_of(size_t cid_length, uint32_t table_length, size_t table_bytes) {
  byte_writer body;
  body.u8(1).le32(1).le64(10);
  hub_string(body, std::string(cid_length, 'c'));
  hub_string(body, "").le32(0).le32(0).le32(0).le32(table_length).text(std::string(table_bytes, 'b'));
  return body.take();
}

TEST(HubReplies, RefuseTheEnrolmentAndTorrentAnswersThatBreakTheirBounds) {
  struct row {
    const char* name;
    std::vector<uint8_t> reply;
    bool torrent;
    result expected;
  };
  const std::vector<row> rows{
      {"enrolment", enrolment_reply(23, 15, 4095), false, SUCCESS},
      {"enrolment with a long name", enrolment_reply(24, 15, 4095), false, FAILURE},
      {"enrolment entry past the end", enrolment_reply(23, 500, 4095), false, FAILURE},
      {"enrolment value too large", enrolment_reply(23, 15, 4096), false, FAILURE},
      {"enrolment not found", {0}, false, SUCCESS},
      {"torrent", bt_info_reply_of(20, 40, 40), true, SUCCESS},
      {"torrent with a short cid", bt_info_reply_of(19, 40, 40), true, HUB_REPLY_OUT_OF_RANGE},
      {"torrent with a short table", bt_info_reply_of(20, 40, 39), true, FAILURE},
      {"torrent not found", {0}, true, SUCCESS},
      {"empty", {}, true, HUB_REPLY_OUT_OF_RANGE},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    bt_info_reply torrent;
    EXPECT_EQ(each.torrent ? read_bt_info_reply(each.reply, torrent) : read_enrollsp1_reply(each.reply),
              each.expected);
  }
}

TEST(HubReplies, ServerAnswerThatSaysNotFoundMustEndThere) {
  server_res_reply reply;
  EXPECT_EQ(read_server_res_reply(byte_writer{}.u8(0).le32(1).le32(7).written(), reply), SUCCESS);
  EXPECT_FALSE(reply.found);
  EXPECT_EQ(read_server_res_reply(byte_writer{}.u8(0).le32(0).u8(9).written(), reply), FAILURE);
  EXPECT_EQ(read_server_res_reply(byte_writer{}.u8(1).le64(1).le32(3).text("abc").written(), reply),
            HUB_REPLY_OUT_OF_RANGE);
}

}  // namespace
}  // namespace dravex::test
