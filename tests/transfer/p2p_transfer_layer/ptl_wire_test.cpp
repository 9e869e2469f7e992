// The transfer layer's commands, byte for byte, and the limits of a first command.

#include "transfer/p2p_transfer_layer/ptl_wire.h"

#include <gtest/gtest.h>

namespace dravex::test {
namespace {

// A part written as {100} is a vector holding the one byte 100, not 100 zeros, because braces
// choose the list constructor.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
std::vector<uint8_t> le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}
std::vector<uint8_t> le16(uint16_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}
// A peer ID travels as the length 16 and then 16 bytes. The resize keeps that true for other
// texts: a shorter one is filled up with zeros, a longer one cut.
std::vector<uint8_t> peer(std::string_view id) {
  auto out = le32(16);
  out.insert(out.end(), id.begin(), id.end());
  out.resize(4 + 16);
  return out;
}

TEST(PtlWire, FirstCommandsAreBoundedBeforeAByteMoreIsRead) {
  struct need_case {
    const char* name;
    uint32_t version;
    uint32_t length;
    bool refused;
    size_t more;
  };
  // The length counts the type byte, which the 9-byte head already holds, so one less is still to
  // come: 126 gives 125. With the 8 bytes before it, a length of 504 makes 512 bytes in all, and
  // 505 is refused. Adding 8 to 0xFFFFFFF8 in 32 bits would give 0, which must not pass for a
  // small command.
  for (const auto& [name, version, length, refused, more] : {
           need_case{"a handshake of 134 bytes", 62, 126, false, 125},
           need_case{"a command without a body", 62, 1, false, 0},
           need_case{"the largest that fits", 255, 504, false, 503},
           need_case{"one byte too large", 62, 505, true, 0},
           need_case{"a length that would wrap", 62, 0xFFFFFFF8, true, 0},
           need_case{"no type byte", 62, 0, true, 0},
           need_case{"version 41", 41, 1, true, 0},
           need_case{"version 256", 256, 1, true, 0},
       }) {
    SCOPED_TRACE(name);
    const auto head = concat({le32(version), le32(length), {100}});
    const first_command_need need = ptl_first_command_need(head);
    EXPECT_EQ(need.refused, refused);
    EXPECT_EQ(need.more, more);
  }
}

TEST(PtlWire, BuildsTheCommandsThatLeaveAsPeersReadThem) {
  const ptl_peer_id own = to_peer_id("OWNPEERID0000001");
  const ptl_peer_id other = to_peer_id("SUPERNODE0000001");
  EXPECT_EQ(ptl_build_get_mysn_cmd(own, std::nullopt).size(), 29U);
  // The excluded super node adds 20 bytes, a length and a 16-byte ID, so 29 becomes 49.
  const auto excluding = ptl_build_get_mysn_cmd(own, other);
  ASSERT_EQ(excluding.size(), 49U);
  // The parentheses matter: with braces this would be a vector of two iterators instead of the
  // bytes between them.
  EXPECT_EQ(std::vector(excluding.end() - 16, excluding.end()), std::vector(other.begin(), other.end()));
  EXPECT_EQ(ptl_build_ping_cmd({.own = own}).size(), 90U);
  EXPECT_EQ(ptl_build_icallsomeone_cmd(own, other, 7).size(), 61U);
  EXPECT_EQ(ptl_build_udp_broker_req_cmd(1, 2, 3, other, own).size(), 55U);
  EXPECT_EQ(ptl_build_broker2_req_cmd(1, 2, 3, other).size(), 35U);
  EXPECT_EQ(ptl_build_logout_cmd(own, 0).size(), 29U);

  const auto control = ptl_build_control_cmd(0x01020304);
  ASSERT_EQ(control.size(), PTL_CONTROL_SIZE);
  uint32_t sequence = 0;
  EXPECT_EQ(ptl_extract_control_cmd(control, sequence), SUCCESS);
  EXPECT_EQ(sequence, 0x01020304U);
}

TEST(PtlWire, ChecksumCoversEveryByteZerosIncluded) {
  // Thirteen bytes leave one over after three groups of four. A hash that skipped zeros or ignored
  // the length would fail the first comparison, and one that dropped the last byte the second.
  const std::vector<uint8_t> zeros(13, 0);
  std::vector<uint8_t> last_set = zeros;
  last_set[12] = 1;
  EXPECT_NE(ptl_header_hash(zeros), ptl_header_hash(std::span{zeros}.first(1)));
  EXPECT_NE(ptl_header_hash(zeros), ptl_header_hash(last_set));
}

TEST(PtlWire, ReadsTheSuperNodeServersAnswersByTheirVersion) {
  const auto address = std::vector<uint8_t>{127, 0, 0, 1};
  // These answers have no length field after the version, so the version alone tells where they
  // should end. Version 50 stops after the port, 51 adds the wanted peer and 52 four bytes more,
  // which is why a version 51 tail fails under 52.
  const auto body = concat({{255, 1}, le32(0), peer("SUPERNODE0000001"), address, le16(8000)});
  struct answer_case {
    uint32_t version;
    std::vector<uint8_t> tail;
    result code;
    std::string_view wanted;
  };
  for (const auto& [version, tail, code, wanted] : {
           answer_case{50, {}, SUCCESS, ""},
           answer_case{51, peer("WANTED0000000001"), SUCCESS, "WANTED0000000001"},
           answer_case{52, concat({peer("WANTED0000000001"), le32(0)}), SUCCESS, "WANTED0000000001"},
           answer_case{52, peer("WANTED0000000001"), P2P_ERR_BAD_FRAME, ""},
       }) {
    SCOPED_TRACE(version);
    get_peersn_resp_cmd answer;
    EXPECT_EQ(ptl_extract_get_peersn_resp_cmd(concat({le32(version), body, tail}), answer), code);
    if (code == SUCCESS) {
      EXPECT_EQ(peer_id_text(answer.wanted), wanted);
      EXPECT_EQ(answer.address, 0x0100007FU);  // held in network order
      // The port is held in host order, unlike the address.
      EXPECT_EQ(answer.port, 8000);
    }
  }

  icallsomeone_resp_cmd not_found;
  const auto unreachable = concat({le32(59), {252}, peer("SUPERNODE0000001"), peer("WANTED0000000001"), {0}});
  ASSERT_EQ(unreachable.size(), 46U);
  // SUCCESS means that the answer could be read. That the peer was not found is told by the field
  // alone, so a caller has to look at both.
  EXPECT_EQ(ptl_extract_icallsomeone_resp_cmd(unreachable, not_found), SUCCESS);
  EXPECT_FALSE(not_found.found);

  broker2_cmd wrong_peer_length;
  const auto bad =
      concat({le32(59), {135}, le32(9), address, le16(1), le32(15), std::vector<uint8_t>(16, 'x')});
  // The peer length here says 15 although 16 bytes follow, and the command is refused.
  udp_broker_cmd broker;
  EXPECT_EQ(ptl_extract_udp_broker_cmd(bad, broker), FAILURE);
  EXPECT_EQ(ptl_extract_broker2_cmd(concat({le32(59), {131}, le32(9)}), wrong_peer_length), FAILURE);
}

}  // namespace
}  // namespace dravex::test
