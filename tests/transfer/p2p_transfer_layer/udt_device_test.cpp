// One UDT connection against a peer that the test plays packet by packet. No loop runs here, so nothing is
// called back; what the connection sends is captured as it leaves.

#include "transfer/p2p_transfer_layer/udt/udt_device.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex::test {
namespace {

constexpr ka_sockaddr PEER{.port = 0x3930, .address = 0x0100007F};
constexpr ka_sockaddr ELSEWHERE{.port = 0x3930, .address = 0x0200007F};
constexpr uint16_t OUR_PORT = 7;
constexpr uint32_t PEER_HASH = 0x1234;
constexpr uint32_t PEER_SEQUENCE = 5000;

class silent_owner final : public ptl_owner {
 public:
  void on_connect(ptl_device& /*device*/, result /*code*/) override {}
  void on_send(ptl_device& /*device*/, result /*code*/, size_t /*length*/) override {}
  void on_recv(ptl_device& /*device*/, read_kind /*kind*/, result /*code*/,
               std::span<const uint8_t> /*bytes*/) override {}
};

class UdtDevice : public testing::Test {
 protected:
  UdtDevice() {
    sent_ = &sent;
    EXPECT_EQ(
        init_udt_modular({.send = [](std::span<const uint8_t> datagram,
                                     ka_sockaddr) { sent_->emplace_back(datagram.begin(), datagram.end()); },
                          .accept = {}}),
        SUCCESS);
    EXPECT_EQ(udt_device_create(device.udt, {.src_port = OUR_PORT, .peer_hash = PEER_HASH}, device), SUCCESS);
  }
  ~UdtDevice() override {
    device.udt.reset();
    uninit_udt_modular();
  }

  udt_device& udt() { return *device.udt; }

  // The peer answers our SYN.
  void connect_actively(uint32_t window = UDT_RECV_WINDOW) {
    udt_device_connect(udt(), PEER);
    ASSERT_EQ(udt_handle_syn_cmd(syn_ack(window), PEER), SUCCESS);
    ASSERT_EQ(udt().state, udt_state::connected);
  }

  // The peer's SYN reaches us.
  void accept_passively() {
    udt_passive_connect(udt(),
                        {.src_port = 0,
                         .dst_port = OUR_PORT,
                         .peer_hash = PEER_HASH,
                         .sequence = PEER_SEQUENCE,
                         .window = UDT_RECV_WINDOW},
                        PEER);
    ASSERT_EQ(udt().state, udt_state::syn_ack_sent);
  }

  [[nodiscard]] std::vector<uint8_t> syn_ack(uint32_t window) const {
    return write_udt_syn({.flag = syn_flag::syn_ack,
                          .dst_port = OUR_PORT,
                          .peer_hash = PEER_HASH,
                          .sequence = PEER_SEQUENCE,
                          .ack = device.udt->send_next + 1,
                          .window = window});
  }

  [[nodiscard]] std::vector<uint8_t> ack(uint32_t ack_number, uint32_t window = UDT_RECV_WINDOW) const {
    return write_udt_ack({.dst_port = OUR_PORT,
                          .peer_hash = PEER_HASH,
                          .window = window,
                          .send_next = PEER_SEQUENCE + 1,
                          .ack = ack_number});
  }

  // A data packet of the peer's, carrying `length` bytes from the peer's stream position `offset`, and
  // acknowledging all that we sent unless told otherwise.
  [[nodiscard]] std::vector<uint8_t> data(uint32_t offset, size_t length, uint32_t packet_number) const {
    return data(offset, length, packet_number, device.udt->send_next);
  }
  [[nodiscard]] std::vector<uint8_t> data(uint32_t offset, size_t length, uint32_t packet_number,
                                          uint32_t acknowledged) const {
    std::vector<uint8_t> packet(UDT_DATA_HEAD_SIZE + length, static_cast<uint8_t>(offset));
    write_udt_data_head(packet, {.dst_port = OUR_PORT,
                                 .peer_hash = PEER_HASH,
                                 .sequence = PEER_SEQUENCE + 1 + offset,
                                 .ack = acknowledged,
                                 .window = UDT_RECV_WINDOW,
                                 .packet_number = packet_number,
                                 .payload = std::span{packet}.subspan(UDT_DATA_HEAD_SIZE)});
    return packet;
  }

  [[nodiscard]] size_t sent_of(ptl_udp_type type) const {
    return static_cast<size_t>(std::ranges::count_if(sent, [&](const auto& packet) {
      return packet.size() > 4 && packet[4] == static_cast<uint8_t>(type);
    }));
  }

  std::vector<std::vector<uint8_t>> sent;
  silent_owner owner;
  ptl_device device{owner};

 private:
  static inline std::vector<std::vector<uint8_t>>* sent_ = nullptr;
};

TEST_F(UdtDevice, CompletesTheHandshakeOnThePeersFirstDataSoThatALostAckCostsNothing) {
  accept_passively();
  const uint32_t first = udt().send_next;
  // The peer's ACK is lost; connected, it sends its first command. Only the acknowledgement of our first
  // sequence, from the peer's address, shows that it receives there.
  const std::vector<std::pair<uint32_t, ka_sockaddr>> unproven = {
      {first, PEER}, {first + 2, PEER}, {0, PEER}, {first + 1, ELSEWHERE}};
  for (const auto& [acknowledged, sender] : unproven) {
    SCOPED_TRACE(acknowledged);
    EXPECT_EQ(udt_handle_data_cmd(data(0, 20, 1, acknowledged), sender), FAILURE);
    EXPECT_EQ(udt().state, udt_state::syn_ack_sent);
    EXPECT_TRUE(udt().received.empty());
  }
  ASSERT_EQ(udt_handle_data_cmd(data(0, 20, 1, first + 1), PEER), SUCCESS);
  EXPECT_EQ(udt().state, udt_state::connected);
  udt_device_recv(udt(), read_kind::command, 20);
  EXPECT_FALSE(udt().read) << "the read is complete";
  EXPECT_EQ(udt().read_pos, PEER_SEQUENCE + 1 + 20);
  EXPECT_EQ(sent_of(ptl_udp_type::udt_syn), 1U) << "one SYN-ACK, never repeated";
}

TEST_F(UdtDevice, CutsALongCommandIntoSegmentsAndSendsWhatTheWindowAllows) {
  connect_actively();
  sent.clear();
  udt_device_send(udt(), std::vector<uint8_t>(3000, 1));
  // The congestion window starts at one segment.
  ASSERT_EQ(udt().sent.size(), 1U);
  ASSERT_EQ(udt().waiting.size(), 2U);
  EXPECT_EQ(udt().sent[0].payload, UDT_SEGMENT);
  EXPECT_EQ(udt().waiting[0].payload, UDT_SEGMENT);
  EXPECT_EQ(udt().waiting[1].payload, 186U);
  EXPECT_EQ(sent_of(ptl_udp_type::udt_data), 1U);

  // Acknowledged, the window grows by a segment and lets the other two out.
  const uint32_t first_end = udt().sent[0].sequence + UDT_SEGMENT;
  EXPECT_EQ(udt_handle_ack_cmd(ack(first_end), PEER), SUCCESS);
  EXPECT_TRUE(udt().waiting.empty());
  EXPECT_EQ(sent_of(ptl_udp_type::udt_data), 3U);
}

TEST_F(UdtDevice, RefusesAnAcknowledgementOfBytesNeverSent) {
  connect_actively();
  udt_device_send(udt(), std::vector<uint8_t>(100, 1));
  const uint32_t una = udt().send_una;
  EXPECT_EQ(udt_handle_ack_cmd(ack(udt().send_next + 1), PEER), FAILURE);
  EXPECT_EQ(udt().send_una, una);
  EXPECT_EQ(udt().sent.size(), 1U);
}

TEST_F(UdtDevice, ResendsOnceAfterThreeAcknowledgementsThatLeaveItsOldestPacket) {
  connect_actively();
  udt_device_send(udt(), std::vector<uint8_t>(100, 1));
  sent.clear();
  const uint32_t una = udt().send_una;
  for (int repeated = 0; repeated < 4; ++repeated) EXPECT_EQ(udt_handle_ack_cmd(ack(una), PEER), SUCCESS);
  EXPECT_EQ(sent_of(ptl_udp_type::udt_data), 1U);
  EXPECT_EQ(udt().sent.front().retransmissions, 1U);
}

TEST_F(UdtDevice, StaysHalfOpenWhileThePeersAckDoesNotAcknowledgeItsSyn) {
  accept_passively();
  EXPECT_EQ(udt_handle_ack_cmd(ack(udt().send_next), PEER), FAILURE);
  EXPECT_EQ(udt().state, udt_state::syn_ack_sent);
  EXPECT_EQ(udt_handle_ack_cmd(ack(udt().send_next + 1), PEER), SUCCESS);
  EXPECT_EQ(udt().state, udt_state::connected);
}

TEST_F(UdtDevice, HoldsNoPacketThatOverlapsOneItHoldsAndStaysInStep) {
  connect_actively();
  ASSERT_EQ(udt_handle_data_cmd(data(100, 50, 3), PEER), SUCCESS);
  // Each of these shares bytes with the packet at 100: from inside it, over its start, over all of it.
  for (const auto& [offset, length] : {std::pair{120U, 50U}, {90U, 20U}, {80U, 100U}, {149U, 1U}}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(udt_handle_data_cmd(data(offset, length, 4), PEER), SUCCESS);
    EXPECT_EQ(udt().received.size(), 1U);
  }
  // Touching it on either side is no overlap.
  ASSERT_EQ(udt_handle_data_cmd(data(150, 50, 4), PEER), SUCCESS);
  ASSERT_EQ(udt_handle_data_cmd(data(60, 40, 2), PEER), SUCCESS);
  EXPECT_EQ(udt().received.size(), 3U);

  ASSERT_EQ(udt_handle_data_cmd(data(0, 60, 1), PEER), SUCCESS);
  EXPECT_EQ(udt().recv_next, PEER_SEQUENCE + 1 + 200);
  EXPECT_EQ(udt().recv_window, UDT_RECV_WINDOW - 200);
  EXPECT_EQ(udt().received.size(), 4U);
}

TEST_F(UdtDevice, StartsEachConnectionAtASequenceThatNoOneCanForesee) {
  std::vector<uint32_t> firsts{udt().send_next};
  std::deque<ptl_device> others;
  for (uint16_t port = OUR_PORT + 1; port < OUR_PORT + 5; ++port) {
    ptl_device& other = others.emplace_back(owner);
    ASSERT_EQ(udt_device_create(other.udt, {.src_port = port, .peer_hash = PEER_HASH}, other), SUCCESS);
    firsts.push_back(other.udt->send_next);
  }
  std::vector<uint32_t> steps;
  for (size_t i = 1; i < firsts.size(); ++i) steps.push_back(firsts[i] - firsts[i - 1]);
  EXPECT_NE(std::ranges::count(steps, steps.front()), static_cast<ptrdiff_t>(steps.size()));
}

TEST_F(UdtDevice, AnswersPacketsThatMoveNothingForwardWithinWhatThePeerSent) {
  connect_actively();
  sent.clear();
  // One packet numbered far ahead, then more out of order, each of one byte.
  size_t received = 0;
  const auto take = [&](uint32_t offset, uint32_t number) {
    const auto packet = data(offset, 1, number);
    received += packet.size();
    ASSERT_EQ(udt_handle_data_cmd(packet, PEER), SUCCESS);
  };
  take(1000, 16000);
  for (uint32_t number = 2; number < 12; ++number) take(2000 + number, number);
  size_t answered = 0;
  for (const auto& packet : sent) {
    ASSERT_EQ(packet[4], static_cast<uint8_t>(ptl_udp_type::udt_ack));
    answered += packet.size();
    // A bitmap of at most a byte for each packet held, not the two thousand that the number would span.
    EXPECT_LE(packet.size(), UDT_ACK_HEAD_SIZE + udt().received.size());
  }
  EXPECT_GT(answered, 0U);
  EXPECT_LE(answered, received);

  // Packets of a whole segment pay for an answer each, so that the peer hears of a loss at once.
  sent.clear();
  for (uint32_t number = 12; number < 15; ++number) {
    ASSERT_EQ(udt_handle_data_cmd(data(10000 + (number - 12) * UDT_SEGMENT, UDT_SEGMENT, number), PEER),
              SUCCESS);
  }
  EXPECT_EQ(sent_of(ptl_udp_type::udt_ack), 3U);
}

}  // namespace
}  // namespace dravex::test
