// A peer's stream as the pipe cuts it, and the private messages that it trades with one client family.
#include <gtest/gtest.h>

#include "bittorrent/bt_wire_messages.h"

namespace dravex::test {
namespace {

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(BtWireStream, TakesTheHandshakeFirstThenWholeMessagesAndRefusesTheRest) {
  const sha1_digest hash{};
  const std::vector<uint8_t> handshake = bt_build_handshake_cmd(hash, false);
  const std::vector<uint8_t> have = bt_build_have_cmd(3);
  const std::vector<uint8_t> stream = joined({handshake, {0, 0, 0, 0}, have});

  const bt_cut first = bt_cut_message(stream, false);
  EXPECT_EQ(first.state, cut_state::handshake);
  EXPECT_EQ(first.used, BT_HANDSHAKE_SIZE);
  const bt_cut keepalive = bt_cut_message(std::span{stream}.subspan(first.used), true);
  EXPECT_EQ(keepalive.state, cut_state::message);
  EXPECT_TRUE(keepalive.bytes.empty());
  const bt_cut message = bt_cut_message(std::span{stream}.subspan(first.used + keepalive.used), true);
  EXPECT_EQ(bt_extract_have_cmd(message.bytes), 3U);
  EXPECT_EQ(bt_cut_message(std::span{stream}.first(stream.size() - 1).subspan(first.used + 4), true).state,
            cut_state::incomplete);

  // Whatever does not begin a handshake is refused before 68 bytes are there, however message-like.
  EXPECT_EQ(bt_cut_message(have, false).state, cut_state::refused_handshake);
  EXPECT_EQ(bt_cut_message(std::span{handshake}.first(10), false).state, cut_state::incomplete);
  const std::vector<uint8_t> longest{0x00, 0x03, 0xFF, 0xFF};
  const std::vector<uint8_t> too_long{0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(bt_cut_message(longest, true).state, cut_state::incomplete);
  EXPECT_EQ(bt_cut_message(too_long, true).state, cut_state::too_long);
}

TEST(BtWireStream, PrivateMessagesHaveTheirFixedLayout) {
  bt_peer_id peer_id{};
  peer_id.fill('p');
  const std::vector<uint8_t> reply = bt_build_a2_cmd(peer_id, 0x0100007F, 6881);
  const std::vector<uint8_t> expected_reply_head{0, 0, 0, 37, 0xA2, 0, 0, 0, 0, 0, 0, 0, 28};
  EXPECT_TRUE(std::equal(expected_reply_head.begin(), expected_reply_head.end(), reply.begin()));
  ASSERT_EQ(reply.size(), 41U);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 33, reply.end()),
            (std::vector<uint8_t>{0x7F, 0, 0, 1, 0x1A, 0xE1, 0, 0}));
  EXPECT_EQ(bt_build_a1_cmd(),
            (std::vector<uint8_t>{0, 0, 0, 13, 0xA1, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 0}));
  const std::vector<uint8_t> list = bt_build_a0_cmd();
  ASSERT_EQ(list.size(), 17U);
  EXPECT_EQ(list[4], 0xA0);
  EXPECT_EQ(list[16], 0xC0);
}

}  // namespace
}  // namespace dravex::test
