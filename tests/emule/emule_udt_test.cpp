// The reliable UDP transport on one host whose datagrams the test reads and writes itself: finding the peer
// through the NAT server, the pacing and resending of segments, in-order delivery, and what strangers send.

#include "emule/emule_udt.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "support/process_counts.h"
#include "support/running_loop.h"
#include "support/waiting.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

const md4_digest LOCAL_HASH{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const md4_digest PEER_HASH{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
const ka_sockaddr NAT_SERVER{.port = ka_htons(2004), .address = ka_htonl(0x0A000001)};
const ka_sockaddr PEER{.port = ka_htons(5000), .address = ka_htonl(0x0A000002)};
const ka_sockaddr STRANGER{.port = ka_htons(2004), .address = ka_htonl(0x0A000009)};
constexpr uint32_t PEER_VALUE = 0x5EED;

struct datagram {
  std::vector<uint8_t> bytes;
  ka_sockaddr to;
  [[nodiscard]] udt_opcode opcode() const { return static_cast<udt_opcode>(bytes.at(5)); }
  [[nodiscard]] uint32_t sequence() const { return byte_reader{std::span{bytes}.subspan(10)}.le32(); }
};

struct recorder final : emule_udt_events {
  void on_connect(result code) override { connects.push_back(code); }
  void on_send(std::vector<uint8_t> data, result code) override { sends.emplace_back(data.size(), code); }
  void on_recv(std::vector<uint8_t> data, bool /*data_flag*/, result code) override {
    EXPECT_EQ(code, SUCCESS);
    received.push_back(std::move(data));
  }
  void on_close() override {
    ++closes;
    if (destroy_on_close) destroy_on_close();
  }
  void on_error(result code) override { errors.push_back(code); }

  std::vector<result> connects;
  std::vector<std::pair<size_t, result>> sends;
  std::vector<std::vector<uint8_t>> received;
  std::vector<result> errors;
  int closes = 0;
  std::function<void()> destroy_on_close;
};

std::vector<uint8_t> ping(const md4_digest& hash, uint32_t value) {
  byte_writer body;
  body.bytes(hash).le32(value);
  return emule_udt_packet(udt_opcode::PING, body.written());
}

std::vector<uint8_t> sync2_answer(ka_sockaddr peer, const md4_digest& target) {
  byte_writer body;
  body.le32(peer.address).be16(ka_ntohs(peer.port)).bytes(target).le32(0);
  return emule_udt_packet(udt_opcode::NAT_SYNC2, body.written());
}

std::vector<uint8_t> nat_failed(const md4_digest& target) {
  byte_writer body;
  body.u8(0).bytes(target);
  return emule_udt_packet(udt_opcode::NAT_FAILED, body.written());
}

class EmuleUdt : public ::testing::Test {
 protected:
  EmuleUdt() {
    loop_.run([this] {
      host_.local_hash = LOCAL_HASH;
      host_.nat.address = NAT_SERVER.address;
      host_.send_to = [this](std::vector<uint8_t> bytes, ka_sockaddr to) {
        sent_.push_back({std::move(bytes), to});
        return SUCCESS;
      };
      device_ = emule_udt_device_create(host_, owner_);
    });
  }
  ~EmuleUdt() override {
    loop_.run([this] {
      device_.reset();
      host_.nat.timer.cancel();
    });
  }

  void feed(const std::vector<uint8_t>& bytes, ka_sockaddr from) {
    ASSERT_EQ(emule_recv_udt_cmd(host_, bytes, from), SUCCESS);
  }

  [[nodiscard]] size_t count(udt_opcode opcode) const {
    return static_cast<size_t>(
        std::ranges::count_if(sent_, [&](const datagram& d) { return d.opcode() == opcode; }));
  }

  std::vector<datagram> take(udt_opcode opcode) {
    std::vector<datagram> taken;
    for (const datagram& d : sent_) {
      if (d.opcode() == opcode) taken.push_back(d);
    }
    sent_.clear();
    return taken;
  }

  // A device that the NAT server and the peer's ping have connected.
  void connect() {
    loop_.run([this] {
      ASSERT_EQ(emule_udt_device_connect(*device_, PEER_HASH), SUCCESS);
      feed(sync2_answer(PEER, PEER_HASH), NAT_SERVER);
      feed(ping(PEER_HASH, PEER_VALUE), PEER);
      sent_.clear();
    });
    ASSERT_TRUE(loop_.run_until([this] { return owner_.connects.size() == 1; }));
  }

  std::vector<uint8_t> data(uint32_t sequence, size_t payload) const {
    byte_writer out;
    out.u8(UDT_PROTOCOL).le32(static_cast<uint32_t>(payload + 9)).u8(static_cast<uint8_t>(udt_opcode::DATA));
    out.le32(device_->conn_value).le32(sequence);
    for (size_t i = 0; i < payload; ++i) out.u8(static_cast<uint8_t>(sequence * 31 + i));
    return out.take();
  }

  std::vector<uint8_t> ack(uint32_t sequence, uint32_t window) const {
    byte_writer body;
    body.le32(device_->conn_value).le32(sequence).le32(window);
    return emule_udt_packet(udt_opcode::ACK, body.written());
  }

  running_loop loop_;
  emule_udt_host host_;
  recorder owner_;
  std::unique_ptr<emule_udt_device> device_;
  std::vector<datagram> sent_;
};

TEST_F(EmuleUdt, FindsThePeerOnlyThroughTheNatServer) {
  loop_.run([this] {
    ASSERT_EQ(emule_udt_device_connect(*device_, PEER_HASH), SUCCESS);
    ASSERT_EQ(count(udt_opcode::NAT_SYNC2), 1U);
    EXPECT_EQ(sent_.back().to, NAT_SERVER);
    EXPECT_EQ(sent_.back().bytes.size(), 42U);
    sent_.clear();

    // Whoever else claims to speak for the server is not heard.
    feed(sync2_answer(STRANGER, PEER_HASH), STRANGER);
    feed(nat_failed(PEER_HASH), STRANGER);
    EXPECT_TRUE(sent_.empty());

    feed(sync2_answer(PEER, PEER_HASH), NAT_SERVER);
    const std::vector<datagram> pings = take(udt_opcode::PING);
    ASSERT_EQ(pings.size(), 1U);
    EXPECT_EQ(pings[0].to, PEER);
    EXPECT_EQ(pings[0].bytes.size(), 26U);

    // A syn does not start with a user hash: it finds no device.
    byte_writer syn;
    syn.le32(PEER.address).be16(5000).bytes(PEER_HASH).le32(PEER_VALUE);
    feed(emule_udt_packet(udt_opcode::SYN, syn.written()), PEER);
    EXPECT_EQ(device_->state, udt_state::CONNECTING);

    feed(ping(PEER_HASH, PEER_VALUE), PEER);
    EXPECT_EQ(device_->state, udt_state::CONNECTED);
    EXPECT_TRUE(owner_.connects.empty()) << "reported from a message of its own";
  });
  ASSERT_TRUE(loop_.run_until([this] { return owner_.connects.size() == 1; }));
  loop_.run([this] {
    EXPECT_EQ(owner_.connects[0], SUCCESS);
    // Connected: the server's word and failure notices no longer count.
    feed(nat_failed(PEER_HASH), NAT_SERVER);
    feed(sync2_answer(STRANGER, PEER_HASH), NAT_SERVER);
    EXPECT_EQ(device_->peer, PEER);
    EXPECT_EQ(owner_.connects.size(), 1U);
  });
}

TEST_F(EmuleUdt, MovesAConnectionOnlyForAPingThatKnowsIt) {
  connect();
  loop_.run([this] {
    feed(ping(PEER_HASH, PEER_VALUE + 1), STRANGER);
    EXPECT_EQ(device_->peer, PEER);
    const ka_sockaddr moved{.port = ka_htons(5001), .address = PEER.address};
    feed(ping(PEER_HASH, PEER_VALUE), moved);
    EXPECT_EQ(device_->peer, moved);
    feed(ping(PEER_HASH, device_->conn_value), PEER);
    EXPECT_EQ(device_->peer, PEER);
  });
}

// Each side connects when the other's ping reaches it, so the last ping of the handshake may be lost with one
// side connected and the other not. The side still connecting pings again, and the connected side answers a
// ping every five seconds at most, however many come.
TEST_F(EmuleUdt, ConnectsThoughThePingThatAnswersOursIsLost) {
  // Each step passes a whole second more, as the timer may fire a little early and the wait is counted in
  // seconds.
  constexpr auto STEP = NAT_TIMER + 1s;
  const auto pings_to_peer = [this] {
    return std::ranges::count_if(sent_, [](const datagram& d) {
      return d.opcode() == udt_opcode::PING && d.bytes.size() == 26 && d.to == PEER;
    });
  };
  loop_.run([this] {
    ASSERT_EQ(emule_udt_device_connect(*device_, PEER_HASH), SUCCESS);
    feed(sync2_answer(PEER, PEER_HASH), NAT_SERVER);
    sent_.clear();  // our ping reached the peer, and its answer never reached us
    feed(data(1, 100), PEER);
    EXPECT_EQ(device_->state, udt_state::CONNECTING);
    EXPECT_EQ(count(udt_opcode::ACK), 0U);
  });
  advance_clock(STEP);
  ASSERT_TRUE(loop_.run_until([&] { return pings_to_peer() == 1; }));
  loop_.run([&] {
    sent_.clear();
    feed(ping(PEER_HASH, PEER_VALUE), PEER);
    EXPECT_EQ(device_->state, udt_state::CONNECTED);
    EXPECT_EQ(pings_to_peer(), 1);
    feed(data(1, 100), PEER);  // sent again, as nothing acknowledged it
    EXPECT_EQ(count(udt_opcode::ACK), 1U);

    // Now the other way round: that answer of ours is lost, and the peer pings until one arrives.
    sent_.clear();
    feed(ping(PEER_HASH, PEER_VALUE), PEER);
    EXPECT_EQ(pings_to_peer(), 0);
  });
  advance_clock(STEP);
  loop_.run([&] {
    sent_.clear();
    feed(ping(PEER_HASH, PEER_VALUE), PEER);
    EXPECT_EQ(pings_to_peer(), 1);
  });
  ASSERT_TRUE(loop_.run_until([this] { return owner_.connects.size() == 1; }));
  EXPECT_EQ(owner_.connects[0], SUCCESS);
}

TEST_F(EmuleUdt, FailsTheConnectWhenTheNatServerGivesUpOrNeverAnswers) {
  loop_.run([this] {
    ASSERT_EQ(emule_udt_device_connect(*device_, PEER_HASH), SUCCESS);
    feed(sync2_answer(PEER, PEER_HASH), NAT_SERVER);
    feed(nat_failed(PEER_HASH), NAT_SERVER);
  });
  ASSERT_TRUE(loop_.run_until([this] { return owner_.connects.size() == 1; }));
  loop_.run([this] {
    EXPECT_EQ(owner_.connects[0], FAILURE);
    EXPECT_EQ(device_->transfer, nullptr);
    emule_udt_device_close(*device_);
    device_ = emule_udt_device_create(host_, owner_);
    sent_.clear();
    ASSERT_EQ(emule_udt_device_connect(*device_, PEER_HASH), SUCCESS);
  });
  // Eight requests four seconds apart, then the connect fails. Each step passes a whole second more, as the
  // timer may fire a little early and the wait is counted in seconds.
  constexpr auto STEP = NAT_TIMER + 1s;
  for (size_t sync2 = 2; sync2 <= 8; ++sync2) {
    advance_clock(STEP);
    ASSERT_TRUE(loop_.run_until([this, sync2] { return count(udt_opcode::NAT_SYNC2) == sync2; }));
  }
  advance_clock(STEP);
  ASSERT_TRUE(loop_.run_until([this] { return owner_.connects.size() == 2; }));
  loop_.run([this] {
    EXPECT_EQ(count(udt_opcode::NAT_SYNC2), 8U);
    EXPECT_EQ(owner_.connects[1], FAILURE);
  });
}

TEST_F(EmuleUdt, SleepsWhileTheConnectionIsIdle) {
  connect();
  pid_t thread = 0;
  loop_.run([&] { thread = gettid(); });
  // Its first keepalive has left; the next is due in seconds, and nothing is in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  const size_t before = sleeps_of_thread(thread);
  std::this_thread::sleep_for(std::chrono::milliseconds{600});
  EXPECT_LE(sleeps_of_thread(thread) - before, 2U);
}

TEST_F(EmuleUdt, PacesSegmentsByTheSmallerWindowAndCompletesOnceAllHaveLeft) {
  connect();
  loop_.run([this] { ASSERT_EQ(emule_udt_device_send(*device_, std::vector<uint8_t>(3000, 7)), SUCCESS); });
  loop_.run([this] {
    // A congestion window of 512 bytes still lets one segment go.
    std::vector<datagram> first = take(udt_opcode::DATA);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].bytes.size(), UDT_DATA_HEADER_BYTES + 1286);
    EXPECT_EQ(first[0].sequence(), 1U);
    EXPECT_EQ(byte_reader{std::span{first[0].bytes}.subspan(6)}.le32(), PEER_VALUE);
    EXPECT_TRUE(owner_.sends.empty());

    feed(ack(1, 8192), PEER);
    EXPECT_EQ(device_->send_queue->congestion_window, 1812U);
    std::vector<datagram> rest = take(udt_opcode::DATA);
    ASSERT_EQ(rest.size(), 2U);
    EXPECT_EQ(rest[0].sequence(), 2U);
    EXPECT_EQ(rest[1].sequence(), 3U);
    EXPECT_EQ(rest[1].bytes.size(), UDT_DATA_HEADER_BYTES + 428);
  });
  ASSERT_TRUE(loop_.run_until([this] { return owner_.sends.size() == 1; }));
  EXPECT_EQ(owner_.sends[0], std::make_pair(size_t{3000}, SUCCESS));
}

TEST_F(EmuleUdt, ResendsTheOldestSegmentOnTheThirdDuplicate) {
  connect();
  loop_.run([this] {
    device_->send_queue->congestion_window = 8192;
    ASSERT_EQ(emule_udt_device_send(*device_, std::vector<uint8_t>(5 * 1286, 1)), SUCCESS);
    ASSERT_EQ(take(udt_opcode::DATA).size(), 5U);
    feed(ack(2, 8192), PEER);
    feed(ack(3, 8192), PEER);
    EXPECT_TRUE(take(udt_opcode::DATA).empty());
    feed(ack(4, 8192), PEER);
    const std::vector<datagram> resent = take(udt_opcode::DATA);
    ASSERT_EQ(resent.size(), 1U);
    EXPECT_EQ(resent[0].sequence(), 1U);
  });
}

TEST_F(EmuleUdt, ProbesAClosedWindowAndBacksOffAMinuteAtMost) {
  connect();
  loop_.run([this] {
    ASSERT_EQ(emule_udt_device_send(*device_, std::vector<uint8_t>(4 * 1286, 1)), SUCCESS);
    ASSERT_EQ(take(udt_opcode::DATA).size(), 1U);
    // The peer's window closes: with nothing in flight one segment still goes, or the stream would stall.
    feed(ack(1, 0), PEER);
    const std::vector<datagram> probe = take(udt_opcode::DATA);
    ASSERT_EQ(probe.size(), 1U);
    EXPECT_EQ(probe[0].sequence(), 2U);
  });
  // Unanswered, it is sent again and again, each wait longer than the one before, but never over a minute.
  for (int round = 0; round < 14; ++round) {
    advance_clock(std::chrono::milliseconds{UDT_MAX_TIMEOUT_MS});
    ASSERT_TRUE(loop_.run_until([this] { return count(udt_opcode::DATA) == 1; }));
    loop_.run([this] { sent_.clear(); });
  }
  loop_.run([this] {
    EXPECT_GE(device_->send_queue->backoff, 12U);
    feed(ack(2, 8192), PEER);
    EXPECT_EQ(device_->send_queue->backoff, 0U);
    EXPECT_EQ(count(udt_opcode::DATA), 2U);
  });
}

TEST_F(EmuleUdt, DeliversExactlyTheBytesAskedForInOrderAndNothingUnasked) {
  connect();
  std::vector<uint8_t> expected;
  loop_.run([&] {
    const std::vector<uint8_t> second = data(2, 700);
    const std::vector<uint8_t> first = data(1, 600);
    expected.assign(first.begin() + 14, first.end());
    expected.insert(expected.end(), second.begin() + 14, second.end());

    // Fewer bytes than a header and one payload byte are no segment.
    feed(std::vector<uint8_t>(first.begin(), first.begin() + 14), PEER);
    EXPECT_EQ(count(udt_opcode::ACK), 0U);
    feed(second, PEER);
    feed(first, PEER);
    EXPECT_EQ(count(udt_opcode::ACK), 2U);
  });
  // Held, not handed over: nobody asked.
  loop_.run([] {});
  EXPECT_TRUE(owner_.received.empty());
  loop_.run([this] { ASSERT_EQ(emule_udt_device_recv(*device_, 5, false), SUCCESS); });
  ASSERT_TRUE(loop_.run_until([this] { return owner_.received.size() == 1; }));
  loop_.run([this] { ASSERT_EQ(emule_udt_device_recv(*device_, 1000, true), SUCCESS); });
  ASSERT_TRUE(loop_.run_until([this] { return owner_.received.size() == 2; }));
  loop_.run([&] {
    EXPECT_EQ(owner_.received[0], std::vector<uint8_t>(expected.begin(), expected.begin() + 5));
    EXPECT_EQ(owner_.received[1], std::vector<uint8_t>(expected.begin() + 5, expected.begin() + 1005));
    // A segment already delivered is acknowledged again, so that the peer stops sending it.
    sent_.clear();
    feed(data(1, 600), PEER);
    const std::vector<datagram> acks = take(udt_opcode::ACK);
    ASSERT_EQ(acks.size(), 1U);
    EXPECT_EQ(acks[0].sequence(), 1U);
  });
}

TEST_F(EmuleUdt, TakesOnlyNearSegmentsOnceCrowded) {
  connect();
  loop_.run([this] {
    // Segment 1 is missing, and 26 and 27 are not there yet.
    for (uint32_t sequence = 2; sequence <= 68; ++sequence) {
      if (sequence != 26 && sequence != 27) feed(data(sequence, 10), PEER);
    }
    ASSERT_EQ(device_->recv_queue->held.size(), 65U);
    sent_.clear();
    feed(data(27, 10), PEER);
    EXPECT_TRUE(sent_.empty());
    feed(data(26, 10), PEER);
    EXPECT_EQ(count(udt_opcode::ACK), 1U);
    EXPECT_EQ(device_->recv_queue->held.size(), 66U);
  });
}

TEST_F(EmuleUdt, CloseCancelsSendsAndLeavesNothingThatCallsBack) {
  connect();
  loop_.run([this] {
    device_->send_queue->congestion_window = 0;
    ASSERT_EQ(emule_udt_device_send(*device_, std::vector<uint8_t>(3000, 1)), SUCCESS);
    ASSERT_EQ(emule_udt_device_send(*device_, std::vector<uint8_t>(10, 1)), SUCCESS);
    ASSERT_EQ(emule_udt_device_recv(*device_, 10, false), SUCCESS);
    feed(data(1, 10), PEER);  // its delivery is now a pending message
    owner_.destroy_on_close = [this] { device_.reset(); };
    sent_.clear();
    emule_udt_device_close(*device_);
    EXPECT_EQ(device_, nullptr);
    EXPECT_EQ(owner_.closes, 1);
    EXPECT_EQ(owner_.sends, (std::vector<std::pair<size_t, result>>{{3000, CANCELLED}, {10, CANCELLED}}));
    EXPECT_EQ(emule_udt_device_find_by_conn_id(host_, PEER_HASH), nullptr);
  });
  advance_clock(std::chrono::seconds{UDT_KEEPALIVE_SECONDS});
  loop_.run([] {});
  loop_.run([this] {
    EXPECT_TRUE(owner_.received.empty());
    EXPECT_TRUE(sent_.empty());
  });
}

TEST_F(EmuleUdt, RegistersUntilTheServerAnswersAndKeepsItsPortForAnEmptyAnswer) {
  loop_.run([this] {
    host_.nat.port = 2004;
    emule_nat_server_init(host_);
    ASSERT_EQ(count(udt_opcode::NAT_REGISTER), 1U);
    EXPECT_EQ(sent_.back().bytes.size(), 22U);
    feed(emule_udt_packet(udt_opcode::NAT_REGISTER, {}), STRANGER);
    EXPECT_FALSE(emule_nat_server_enable(host_));
    feed(emule_udt_packet(udt_opcode::NAT_REGISTER, {}), NAT_SERVER);
    EXPECT_TRUE(emule_nat_server_enable(host_));
    EXPECT_EQ(host_.nat.port, 2004);
    const std::vector<uint8_t> moved{0xD5, 0x07};  // 2005
    feed(emule_udt_packet(udt_opcode::NAT_REGISTER, moved), NAT_SERVER);
    EXPECT_EQ(host_.nat.port, 2005);
    sent_.clear();
  });
  // Registered: the next registration waits 91 seconds.
  advance_clock(NAT_TIMER);
  loop_.run([] {});
  loop_.run([this] { EXPECT_EQ(count(udt_opcode::NAT_REGISTER), 0U); });
  advance_clock(std::chrono::seconds{NAT_REGISTRATION_SECONDS});
  ASSERT_TRUE(loop_.run_until([this] { return count(udt_opcode::NAT_REGISTER) == 1; }));
}

}  // namespace
}  // namespace dravex::test
