// The P2P frames as peers of each version write them, and the order in which a pipe's commands leave.

#include "transfer/p2p_data_pipe/p2p_frames.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"

namespace dravex::test {
namespace {

// A handshake as a peer of `version` writes it: the groups of fields that its version has, and no more.
std::vector<uint8_t> peer_handshake(uint32_t version) {
  // The body comes first because the header carries its length. The type byte 100 is part of the
  // body, so that length counts it.
  byte_writer body;
  body.u8(100).le32(0x80000001).u8(1).le32(20).zeros(20).le64(999).u8(1).le32(16).text("PEER000000000001");
  body.le32(9).text("127.0.0.1").le32(1080).le32(7);
  // The groups add up: a later version has those of the earlier ones too. The body is 80 bytes
  // long for version 51 and 128 for both 61 and 62.
  if (version >= 52) body.le64(0).le64(0).u8(1);
  if (version >= 55) body.zeros(16);
  if (version >= 58) body.le32(105);
  if (version >= 59) body.le32(4);
  if (version >= 61) body.u8(0).le32(2).text("xy");
  byte_writer out;
  out.le32(version).le32(static_cast<uint32_t>(body.size())).bytes(body.written());
  return out.take();
}

// The versions are those at which a group of fields begins, with 51 before the first group and 62
// past the last.
TEST(P2pFrames, ReadsAHandshakeAsFarAsItsVersionGoes) {
  for (const uint32_t version : {51U, 52U, 55U, 58U, 59U, 61U, 62U}) {
    SCOPED_TRACE(version);
    const auto frame = peer_handshake(version);
    p2p_handshake read;
    ASSERT_EQ(extract_handshake_cmd(frame, read), SUCCESS);
    EXPECT_EQ(read.file_size, 999U);
    EXPECT_EQ(read.peer_id, "PEER000000000001");
    EXPECT_EQ(read.product_id, 7U);
    EXPECT_EQ(read.capability, version >= 58 ? 105U : 0U);
    EXPECT_EQ(read.trailer.size(), version >= 61 ? 2U : 0U);
    // A frame that ends inside the fields of its version cannot be read.
    EXPECT_EQ(extract_handshake_cmd(std::span{frame}.first(frame.size() - 1), read), P2P_ERR_BAD_FRAME);
  }
}

TEST(P2pFrames, WritesAtMost255TrailingBytes) {
  p2p_handshake sent{
      .peer_id = "OWN0000000000001", .local_address = "10.0.0.1", .trailer = std::vector<uint8_t>(300, 9)};
  const auto frame = build_handshake_cmd(sent);
  EXPECT_EQ(frame.size(), 8 + 117 + 8 + 255U);
  p2p_handshake read;
  ASSERT_EQ(extract_handshake_cmd(frame, read), SUCCESS);
  EXPECT_EQ(read.trailer.size(), 255U);
  EXPECT_EQ(read.local_address, "10.0.0.1");
}

// A refusal's body is two bytes, the type 101 and the result, so the reader must not ask for more
// fields after them. SUCCESS says that the frame was read; the refusal itself is in result_value.
TEST(P2pFrames, ReadsARefusalNoFurtherThanItsResult) {
  for (const uint8_t refusal : {HANDSHAKE_NOT_EXPECTED, HANDSHAKE_PEER_BUSY}) {
    const std::vector<uint8_t> frame{62, 0, 0, 0, 2, 0, 0, 0, 101, refusal};
    p2p_handshake_resp read;
    EXPECT_EQ(extract_handshake_resp_cmd(frame, read), SUCCESS);
    EXPECT_EQ(read.result_value, refusal);
  }
}

// The low nibble counts the position's bytes and the high nibble the length's, both little-endian:
// 0x21 takes 05 as position 5, then 34 12 as length 0x1234. A zero nibble takes no byte and yields
// 0, so the second span is a single byte.
TEST(P2pFrames, WalksInterestedSpansByTheirNibbles) {
  // 0x21: one byte of position, two of length. 0x00: both zero.
  const std::vector<uint8_t> frame{62, 0, 0, 0, 13,   0,    0,    0,    103, 0,
                                   2,  0, 0, 0, 0x21, 0x05, 0x34, 0x12, 0x00};
  std::vector<p2p_span> spans;
  ASSERT_EQ(extract_interested_resp_cmd(frame, spans), SUCCESS);
  ASSERT_EQ(spans.size(), 2U);
  EXPECT_EQ(spans[0].position, 5U);
  EXPECT_EQ(spans[0].length, 0x1234U);
  EXPECT_EQ(spans[1].length, 0U);
  // Without its last two bytes the frame ends between 34 and 12, inside the first span's length.
  // Running out of bytes here has a code of its own.
  EXPECT_EQ(extract_interested_resp_cmd(std::span{frame}.first(frame.size() - 2), spans), BUFFER_OVERFLOW);
  // A low nibble of 9 asks for a position wider than 64 bits. All nine bytes are present, so the
  // width is what gets refused.
  const std::vector<uint8_t> too_wide{62, 0, 0,    0, 15, 0, 0, 0, 103, 0, 1, 0,
                                      0,  0, 0x09, 1, 2,  3, 4, 5, 6,   7, 8, 9};
  EXPECT_EQ(extract_interested_resp_cmd(too_wide, spans), P2P_ERR_BAD_FRAME);
}

// The length counts the type byte as well as the body, hence the 1. Nothing ties the version to
// the fields in the body, so a test can pair them wrongly on purpose.
std::vector<uint8_t> frame_of(uint32_t version, uint8_t type, const byte_writer& body) {
  byte_writer out;
  out.le32(version).le32(static_cast<uint32_t>(1 + body.size())).u8(type).bytes(body.written());
  return out.take();
}

TEST(P2pFrames, WritesTheFramesOfServingByteForByte) {
  std::vector<uint8_t> response;
  ASSERT_EQ(build_request_resp_cmd(0x0102030405060708, std::vector<uint8_t>{0xAA, 0xBB}, response), SUCCESS);
  const std::vector<uint8_t> zeros(25, 0);
  std::vector<uint8_t> expected_response{62, 0, 0, 0, 41, 0, 0, 0, 107, 0, 8,    7,
                                         6,  5, 4, 3, 2,  1, 2, 0, 0,   0, 0xAA, 0xBB};
  // The length 41 is made of type 1, result 1, position 8, data length 4, data 2 and the 25
  // closing zeros.
  expected_response.insert(expected_response.end(), zeros.begin(), zeros.end());
  const struct {
    const char* name;
    std::vector<uint8_t> built;
    std::vector<uint8_t> expected;
  } frames[] = {
      {"choke", build_choke_cmd(true), {62, 0, 0, 0, 1, 0, 0, 0, 113}},
      {"unchoke", build_choke_cmd(false), {62, 0, 0, 0, 1, 0, 0, 0, 114}},
      {"extra data", build_extradata_cmd(std::vector<uint8_t>{' '}), {62, 0, 0, 0, 14, 0, 0, 0, 117, 2, 0,
                                                                      0,  0, 0, 0, 0,  0, 1, 0, 0,   0, ' '}},
      {"request response", response, expected_response},
  };
  for (const auto& [name, built, expected] : frames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(built, expected);
  }
  for (const size_t size : {size_t{0}, size_t{MAX_DATA_LENGTH + 1}}) {
    EXPECT_EQ(build_request_resp_cmd(0, std::vector<uint8_t>(size), response), P2P_ERR_BAD_FRAME);
  }
}

TEST(P2pFrames, ReadsRequestsAndTheirResponsesAsFarAsTheirVersionGoes) {
  p2p_request request;
  ASSERT_EQ(extract_request_cmd(build_request_cmd(65536, 1000), request), SUCCESS);
  EXPECT_EQ(request.position, 65536U);
  EXPECT_EQ(request.length, 1000U);
  byte_writer older;
  older.u8(1).le64(7).le64(9).le32(16384);  // a version-56 request ends after the block size
  ASSERT_EQ(extract_request_cmd(frame_of(56, 106, older), request), SUCCESS);
  EXPECT_EQ(request.length, 9U);
  // The same 21 bytes of fields fail under version 58, whose requests go on after the block size.
  EXPECT_EQ(extract_request_cmd(frame_of(58, 106, older), request), P2P_ERR_BAD_FRAME);

  const std::vector<uint8_t> data{0xAA, 0xBB};
  // Version 53 sends neither position nor data length, so the reader reports position 0 and takes
  // the length from what is left of the frame, 2 bytes here.
  byte_writer v53;
  v53.u8(0).bytes(data);
  byte_writer v55;
  v55.u8(0).le64(131072).le32(2).bytes(data);
  std::vector<uint8_t> v62;
  ASSERT_EQ(build_request_resp_cmd(131072, data, v62), SUCCESS);
  const struct {
    uint32_t version;
    std::vector<uint8_t> frame;
    uint64_t position;
  } responses[] = {{53, frame_of(53, 107, v53), 0}, {55, frame_of(55, 107, v55), 131072}, {62, v62, 131072}};
  for (const auto& [version, frame, position] : responses) {
    SCOPED_TRACE(version);
    p2p_data_head head;
    std::span<const uint8_t> carried;
    ASSERT_EQ(extract_request_resp_cmd(frame, head, carried), SUCCESS);
    EXPECT_EQ(head.position, position);
    EXPECT_EQ(head.data_length, 2U);
    EXPECT_TRUE(std::ranges::equal(carried, data));
    // Version 53 is the telling case: cut by a byte, it still looks like a response with one byte
    // of data. The header gives it away, with a length of 4 against the 3 bytes left.
    EXPECT_EQ(extract_request_resp_cmd(std::span{frame}.first(frame.size() - 1), head, carried),
              P2P_ERR_BAD_FRAME);
  }
  byte_writer empty;
  empty.u8(0).le64(0).le32(0);
  p2p_data_head head;
  std::span<const uint8_t> carried;
  EXPECT_EQ(extract_request_resp_cmd(frame_of(55, 107, empty), head, carried), P2P_ERR_BAD_FRAME);
}

TEST(P2pFrames, ReadsTheInterestAndTheCancelResponseThatTheEngineSends) {
  const std::vector<uint8_t> interested = build_interested_cmd();
  p2p_interest interest;
  ASSERT_EQ(extract_interested_cmd(interested, interest), SUCCESS);
  EXPECT_EQ(interest.flag, 1U);
  EXPECT_EQ(interest.count, 0xFFFFFFFFU);
  EXPECT_EQ(extract_interested_cmd(std::span{interested}.first(interested.size() - 1), interest),
            P2P_ERR_BAD_FRAME);
  EXPECT_EQ(extract_cancel_resp_cmd(build_empty_cmd(p2p_command::cancel_resp)), SUCCESS);
  EXPECT_EQ(extract_cancel_resp_cmd(build_empty_cmd(p2p_command::keepalive)), P2P_ERR_BAD_FRAME);
}

TEST(P2pSendingQueue, SendsTheUsefulCommandsInTheOrderOfTheirKinds) {
  const auto command = [](p2p_command type) { return build_empty_cmd(type); };
  sending_queue queue;
  ASSERT_EQ(p2p_push_sending_cmd(queue, p2p_command::keepalive, command(p2p_command::keepalive)), SUCCESS);
  ASSERT_EQ(p2p_push_sending_cmd(queue, p2p_command::request, build_request_cmd(0, 1)), SUCCESS);
  ASSERT_EQ(p2p_push_sending_cmd(queue, p2p_command::interested, build_interested_cmd()), SUCCESS);
  ASSERT_EQ(p2p_push_sending_cmd(queue, p2p_command::interested, build_interested_cmd()), SUCCESS);
  ASSERT_EQ(p2p_push_sending_cmd(queue, p2p_command::cancel, command(p2p_command::cancel)), SUCCESS);
  EXPECT_EQ(p2p_push_sending_cmd(queue, p2p_command::handshake, {}), FAILURE);

  // The cancel first, the requests it made useless gone, one interested, and no keepalive.
  std::vector<uint8_t> types;
  while (const auto next = p2p_pop_sending_cmd(queue)) types.push_back((*next)[8]);
  // Byte 8 is the type, after four bytes of version and four of length: 108 is the cancel, 102 the
  // interested. The cancel was pushed last, so the kind decides the order and not the arrival.
  EXPECT_EQ(types, (std::vector<uint8_t>{108, 102}));

  // The pops above emptied the queue, so the count starts at zero: 19 responses may wait, and the
  // twentieth is refused.
  for (int waiting = 0; waiting < 19; ++waiting) {
    ASSERT_EQ(p2p_push_sending_cmd(queue, p2p_command::request_resp, {}), SUCCESS);
  }
  EXPECT_EQ(p2p_push_sending_cmd(queue, p2p_command::request_resp, {}), P2P_ERR_TOO_MANY_RESPONSES);
}

}  // namespace
}  // namespace dravex::test
