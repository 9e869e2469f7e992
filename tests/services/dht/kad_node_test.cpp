// A KAD node of our own, driven by plain UDP peers, and the KAD packets' layout.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "dk_fixture.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/identity.h"
#include "services/dht/dk_answer_budget.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_protocol.h"
#include "services/dht/dk_searches.h"
#include "services/dht/dk_socket.h"
#include "services/dht/kad_packet.h"
#include "services/dht/routing_table.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Sixteen consecutive byte values from `first`, wrapping past 255. The first byte decides where
// the identifier lies in the tree, so tests vary only that.
kad_id counting_id(uint8_t first) {
  kad_id id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

// Puts the plain protocol byte and the opcode in front of whatever the callback writes, so payload
// offsets in a packet start at 2.
std::vector<uint8_t> packet(uint8_t opcode, const std::function<void(byte_writer&)>& payload) {
  byte_writer out;
  out.u8(kad_protocol::PLAIN).u8(opcode);
  payload(out);
  return out.take();
}

// A bootstrap request of version 1, which asks for nothing.
std::vector<uint8_t> bootstrap_request(const kad_id& id) {
  return packet(kad_opcode::BOOTSTRAP_REQ, [&](byte_writer& out) {
    kad_put_id(out, id);
    // The ports written here aren't those of the sending socket. meet() still gets its ping at
    // that socket, so the node goes by where the datagram came from.
    out.le32(0x7F000001).le16(4672).le16(4662).u8(1);
  });
}

// Identifier, TCP port, version 4 and a tag count of zero. The version matters later: it decides
// which kind of request the node sends to this contact.
std::vector<uint8_t> hello2_answer(const kad_id& id) {
  return packet(kad_opcode::HELLO2_RES, [&](byte_writer& out) {
    kad_put_id(out, id);
    out.le16(4662).u8(4).u8(0);
  });
}

// Starts each test with a fresh node whose KAD manager is running and whose table is filled only
// by what the test sends. Table and manager are read through the loop, never directly from the
// test's thread.
class KadNode : public ::testing::Test {
 protected:
  void SetUp() override {
    node.loop().run([this] {
      ASSERT_EQ(dk_manager_create(dk_kind::KAD), SUCCESS);
      own = kad_own_details().id;
    });
    // Read after the manager is created, since the settings ask for port 0 and the real port
    // exists only once the socket is bound.
    port = node.port(dk_kind::KAD);
  }

  // The peer asks to be known, the node asks it in turn, and its answer puts it into the table: only an
  // answer to a query of ours does that.
  void meet(const udp_peer& peer, const kad_id& id) {
    const size_t before = table_size();
    peer.send_to(port, bootstrap_request(id));
    // Without a query the manager idles, so the test sends the table's waiting pings itself.
    ASSERT_TRUE(wait_until([&] {
      // Repeated until the peer hears something, because the bootstrap request may not have been
      // handled yet when the first update runs.
      node.loop().run([] { ph_update(*rt_ptr(dk_kind::KAD)); });
      return peer.receive(std::chrono::milliseconds{50}).has_value();
    }));
    // The request and the ping alone must not have added the node; only the answer below may raise
    // the count, and by exactly one.
    ASSERT_EQ(table_size(), before);
    peer.send_to(port, hello2_answer(id));
    ASSERT_TRUE(wait_until([&] { return table_size() == before + 1; }));
  }

  size_t table_size() {
    size_t count = 0;
    node.loop().run([&] { count = kb_get_node_num(*rt_ptr(dk_kind::KAD)->root); });
    return count;
  }

  dk_node node;
  kad_id own{};
  uint16_t port = 0;
};

TEST(KadPacket, SendsIdentifiersAsFourLittleEndianWords) {
  byte_writer out;
  kad_put_id(out, counting_id(0));
  // Bytes 0, 1, 2, 3 of the identifier travel as 3, 2, 1, 0, and so on for each group of four.
  // Reading must undo the same swap.
  const std::vector<uint8_t> wire{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
  EXPECT_EQ(std::vector<uint8_t>(out.written().begin(), out.written().end()), wire);
  byte_reader in{wire};
  EXPECT_EQ(kad_get_id(in), counting_id(0));
}

TEST(KadPacket, PingsAsTheTableAndTheNodesVersionAsk) {
  const kad_self self{.id = counting_id(0), .ip = 0x0100007F, .udp_port = 888, .tcp_port = 22};
  std::vector<uint8_t> ping;
  ASSERT_EQ(kad_build_ping(self, 1, false, ping), SUCCESS);
  // 27 bytes in all: header, identifier, address, UDP port, TCP port and a closing zero byte.
  ASSERT_EQ(ping.size(), 2U + 16 + 4 + 2 + 2 + 1);
  byte_reader in{ping};
  EXPECT_EQ(in.u8(), kad_protocol::PLAIN);
  EXPECT_EQ(in.u8(), kad_opcode::BOOTSTRAP_REQ);
  EXPECT_EQ(kad_get_id(in), self.id);
  EXPECT_EQ(in.le32(), 0x7F000001U);
  EXPECT_EQ(in.le16(), 888);
  EXPECT_EQ(in.le16(), 22);
  EXPECT_EQ(in.u8(), 0);
  // For a version 8 node the plain ping is the bare two-byte header; with the flag set it becomes
  // a hello that introduces the sender.
  ASSERT_EQ(kad_build_ping(self, 8, false, ping), SUCCESS);
  EXPECT_EQ(ping, (std::vector<uint8_t>{kad_protocol::PLAIN, kad_opcode::BOOTSTRAP2_REQ}));
  ASSERT_EQ(kad_build_ping(self, 8, true, ping), SUCCESS);
  EXPECT_EQ(ping[1], kad_opcode::HELLO2_REQ);
  // 9 isn't an accepted search type, so no packet is built.
  EXPECT_EQ(kad_build_find_node(8, 9, self.id, self.id, ping), DK_ERR_INVALID_SEARCH_TYPE);
}

TEST(KadPacket, PublishesTheFileSizeInTheSmallestTagThatHoldsIt) {
  // The local address is shared by the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const uint32_t before = ka_get_local_ip();
  ka_set_local_ip(ka_htonl(0x08080808));
  // The switch lies between 4290048000 and 4290048001, below the 32-bit limit of 4294967295. The
  // second size would still fit into 32 bits yet must use the 64-bit tag, and the source type
  // changes from 1 to 4 with it.
  for (const auto& [size, type, source] : {std::tuple{uint64_t{4290048000}, emule_tag_type::U32, 1},
                                           std::tuple{uint64_t{4290048001}, emule_tag_type::U64, 4}}) {
    const emule_tag_list tags = find_source_fill_announce_tag_list(size);
    ASSERT_EQ(tags.count(), 3U);
    EXPECT_EQ(tags.get(std::string_view{"\x02", 1})->type, type);
    EXPECT_EQ(tags.get(std::string_view{"\x02", 1})->number, size);
    EXPECT_EQ(tags.get(std::string_view{"\xFF", 1})->number, static_cast<uint64_t>(source));
  }
  ka_set_local_ip(ka_htonl(0xC0A80001));
  EXPECT_TRUE(find_source_fill_announce_tag_list(1).empty());
  ka_set_local_ip(before);
}

TEST_F(KadNode, AnswersNodeRequestsForItselfWithTheNodesItHas) {
  udp_peer peer;
  for (uint8_t i = 0; i < 3; ++i) {
    const udp_peer contact;
    // The identifiers start with 0x40, 0x80 and 0xC0. Each contact's socket closes at the end of
    // its round, but its node stays in the table.
    meet(contact, counting_id(static_cast<uint8_t>(0x40 * (i + 1))));
  }
  // The payload is the number of nodes wanted, the identifier searched for, and the identifier of
  // the node that is meant to answer.
  const auto request = [&](uint8_t count, const kad_id& receiver) {
    return packet(kad_opcode::NODE2_REQ, [&](byte_writer& out) {
      out.u8(count);
      kad_put_id(out, counting_id(0x41));
      kad_put_id(out, receiver);
    });
  };
  // Counts of 25 and 0 lie outside what the node answers, so both are dropped without a reply.
  for (const uint8_t unanswered : {uint8_t{25}, uint8_t{0}}) {
    peer.send_to(port, request(unanswered, own));
    EXPECT_TRUE(peer.stays_silent()) << int{unanswered};
  }
  // A valid count, but addressed to an identifier that isn't the node's own.
  peer.send_to(port, request(8, counting_id(9)));
  EXPECT_TRUE(peer.stays_silent());
  peer.send_to(port, request(8, own));
  const auto answer = peer.receive();
  ASSERT_TRUE(answer);
  // Header, searched identifier and count, then 25 bytes a node: 94 in all. Eight were wanted, but
  // the table holds three.
  ASSERT_EQ(answer->size(), 2U + 16 + 1 + 3 * 25);
  EXPECT_EQ((*answer)[1], kad_opcode::NODE2_RES);
  // Offset 18 is the count, after 2 bytes of header and 16 of identifier.
  EXPECT_EQ((*answer)[18], 3);
}

// A node that we were told of and that then asks to be known is pinged once, and by a hello: a node of ours
// does not answer a bootstrap request, so the plain ping that was waiting would never bring it in.
TEST_F(KadNode, GreetsANamedNodeThatAsksToBeKnownWithAHello) {
  const udp_peer peer;
  // Enters the peer by address and port alone, with version 1; its identifier becomes known only
  // through the request sent next.
  node.loop().run([&] { ASSERT_EQ(kad_add_routing_node(ka_htonl(0x7F000001), peer.port(), 1), SUCCESS); });
  peer.send_to(port, bootstrap_request(counting_id(0x60)));
  // Waits until the request has been handled, so that the updates below run with both the named
  // entry and the request in place.
  ASSERT_TRUE(wait_until([&] {
    result last = FAILURE;
    node.loop().run([&] { last = dk_last_receive_result(); });
    return last == SUCCESS;
  }));
  // Without a query the manager idles, so the test sends the table's waiting pings itself. A node whose
  // table is short may also have asked the named node for others first, with a bootstrap request.
  size_t hellos = 0;
  // Drains the socket until it has been quiet for the given time, counting hellos and accepting
  // only bootstrap requests besides.
  const auto take_what_came = [&](std::chrono::milliseconds quiet) {
    for (auto packet = peer.receive(quiet); packet; packet = peer.receive(quiet)) {
      const uint8_t opcode = packet->size() >= 2 ? (*packet)[1] : 0xFF;
      if (opcode == kad_opcode::HELLO_REQ || opcode == kad_opcode::HELLO2_REQ) {
        ++hellos;
      } else {
        EXPECT_TRUE(opcode == kad_opcode::BOOTSTRAP_REQ || opcode == kad_opcode::BOOTSTRAP2_REQ)
            << int{opcode};
      }
    }
  };
  EXPECT_TRUE(wait_until([&] {
    node.loop().run([] { ph_update(*rt_ptr(dk_kind::KAD)); });
    take_what_came(std::chrono::milliseconds{50});
    return hellos > 0;
  }));
  // One more update after the first hello: a second greeting would show up in this longer wait and
  // break the count below.
  node.loop().run([] { ph_update(*rt_ptr(dk_kind::KAD)); });
  take_what_came(std::chrono::milliseconds{300});
  EXPECT_EQ(hellos, 1U);
}

TEST_F(KadNode, LearnsNoNodeFromAnswersThatNobodyAskedFor) {
  const udp_peer stranger;
  const udp_peer named;
  stranger.send_to(port, hello2_answer(counting_id(0x20)));
  // An answer that lists one node, the `named` peer. If the node believed it, it would contact
  // that peer.
  stranger.send_to(port, packet(kad_opcode::BOOTSTRAP_RES, [&](byte_writer& out) {
                     out.le16(1);
                     kad_put_id(out, counting_id(0x30));
                     out.le32(0x7F000001).le16(named.port()).le16(4662).u8(4);
                   }));
  stranger.send_to(port, hello2_answer(counting_id(0x20)));  // a mark: the two before it were handled
  EXPECT_TRUE(wait_until([&] {
    result last = FAILURE;
    node.loop().run([&] { last = dk_last_receive_result(); });
    return last == SUCCESS;
  }));
  // Neither the sender nor the node it listed may enter the table, as no query of ours preceded
  // these answers.
  EXPECT_EQ(table_size(), 0U);
  EXPECT_TRUE(named.stays_silent());
}

// A node request of 35 bytes draws an answer of hundreds: a stream of them in one address's name is
// answered within that address's budget.
TEST_F(KadNode, AnswersAFloodOfNodeRequestsInOneNameWithinItsBudget) {
  // Three contacts make each reply 94 bytes long, well above the size of the request.
  for (uint8_t i = 0; i < 3; ++i) {
    const udp_peer contact;
    meet(contact, counting_id(static_cast<uint8_t>(0x40 * (i + 1))));
  }
  const udp_peer flooder;
  const std::vector<uint8_t> request = packet(kad_opcode::NODE2_REQ, [&](byte_writer& out) {
    out.u8(20);
    kad_put_id(out, counting_id(0x41));
    kad_put_id(out, own);
  });
  // Taken before the first send, so the budget's refill time is never underestimated. The closing
  // 300 ms of silence also count, which only loosens the bound.
  const auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < 1000; ++sent) flooder.send_to(port, request);
  size_t bytes = 0;
  while (const auto answer = flooder.receive(std::chrono::milliseconds{300})) bytes += answer->size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Without this, a node that answered nothing would pass the upper bound.
  EXPECT_GT(bytes, 0U);
  EXPECT_LE(bytes, DK_ANSWERS_TO_ONE_ADDRESS.burst + DK_ANSWERS_TO_ONE_ADDRESS.per_second * seconds);
}

TEST_F(KadNode, AsksForSourcesOnlyTheNodesThatAnsweredWhatItAsked) {
  udp_peer asked;
  udp_peer stranger;
  meet(asked, counting_id(0x80));
  download_task owner;
  // Starts with 0x81, close to the contact's 0x80, and serves as the target of the search.
  const kad_id file_hash = counting_id(0x81);
  node.loop().run([&] {
    ASSERT_EQ(dk_register_qeury(std::vector<uint8_t>(file_hash.begin(), file_hash.end()), owner, 1000,
                                dk_kind::KAD),
              SUCCESS);
  });
  // The fixture's timer practically never fires, so this tick is what makes the new search send
  // its first request.
  node.tick(dk_kind::KAD);
  const auto request = asked.receive();
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)[1], kad_opcode::NODE2_REQ);  // the node answered as a version-4 node
  // Names the searched hash and lists zero nodes, so the search learns no one new and can only
  // turn to whoever answered.
  const std::vector<uint8_t> answer = packet(kad_opcode::NODE2_RES, [&](byte_writer& out) {
    kad_put_id(out, file_hash);
    out.u8(0);
  });
  // The same bytes from a peer that was never asked; the tick gives the search a chance to act on
  // them, and it must not.
  stranger.send_to(port, answer);
  node.tick(dk_kind::KAD);
  EXPECT_TRUE(stranger.stays_silent());
  asked.send_to(port, answer);
  // The answer arrives at an unknown moment, so the search is ticked until the source request
  // comes. Other packets received meanwhile are passed over.
  ASSERT_TRUE(wait_until([&] {
    node.tick(dk_kind::KAD);
    const auto sent = asked.receive(std::chrono::milliseconds{50});
    return sent && (*sent)[1] == kad_opcode::SOURCE2_SEARCH;
  }));
}

TEST_F(KadNode, AnswersAHelloWithItsDetailsAndDropsPackedPacketsWithoutInflate) {
  udp_peer peer;
  const std::vector<uint8_t> hello = packet(kad_opcode::HELLO_REQ, [](byte_writer& out) {
    kad_put_id(out, counting_id(0x30));
    out.le32(0x7F000001).le16(4672).le16(4662).u8(0);
  });
  std::vector<uint8_t> packed = hello;
  // Only the protocol byte differs from the valid hello, so the packet is refused for being marked
  // as packed, whatever its payload.
  packed[0] = kad_protocol::PACKED;
  peer.send_to(port, packed);
  EXPECT_TRUE(peer.stays_silent());
  // Starts as the opposite of what is expected, so a job that failed to set it would be noticed.
  result last = SUCCESS;
  node.loop().run([&] { last = dk_last_receive_result(); });
  EXPECT_EQ(last, NO_INFLATE_FUNCTION);

  peer.send_to(port, hello);
  const auto answer = peer.receive();
  ASSERT_TRUE(answer);
  byte_reader in{*answer};
  EXPECT_EQ(in.u8(), kad_protocol::PLAIN);
  EXPECT_EQ(in.u8(), kad_opcode::HELLO_RES);
  EXPECT_EQ(kad_get_id(in), own);
  // Skips the address, which isn't checked here.
  in.skip(4);
  EXPECT_EQ(in.le16(), port);  // the port bound, which is the one that answers
  EXPECT_EQ(in.le16(), 22);
}

// Takes the right to bind ports below 1024 from the calling thread while it lives.
class without_low_ports {
 public:
  // Pid 0 names the calling thread, so the object has to be made and destroyed on the thread that
  // binds. Only the effective set is lowered; the permitted set keeps the right, which lets the
  // destructor raise it again.
  without_low_ports() {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    syscall(SYS_capget, &header, saved_.data());
    auto lowered = saved_;
    lowered[0].effective &= ~(1U << CAP_NET_BIND_SERVICE);
    syscall(SYS_capset, &header, lowered.data());
  }
  without_low_ports(const without_low_ports&) = delete;
  without_low_ports& operator=(const without_low_ports&) = delete;
  ~without_low_ports() {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    syscall(SYS_capset, &header, saved_.data());
  }

 private:
  // Version 3 of the capability interface splits the sets over two 32-bit words. The bind right is
  // bit 10, so it lies in the first.
  std::array<__user_cap_data_struct, 2> saved_{};
};

TEST(DkSocket, BindsAnyPortWhereLowPortsAreRefusedAndAnnouncesThePortBound) {
  dk_node node;
  udp_peer peer;
  node.loop().run([] {
    dk_settings().dht.udp_port = 666;
    // Made inside the job, because the loop's thread does the binding; it ends with the job,
    // before later ones run.
    const without_low_ports unprivileged;
    ASSERT_EQ(sh_create(dk_kind::DHT, dht_recv_handle_recv_packet), SUCCESS);
  });
  const uint16_t bound = node.port(dk_kind::DHT);
  // Port 666 was asked for and refused, so a port from 1024 up shows that the socket fell back to
  // a free one.
  EXPECT_GE(bound, 1024);
  // A bencoded ping with a 20-byte identifier. The reply proves that the reported port is the one
  // really in use.
  peer.send_to(bound, "d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe");
  EXPECT_TRUE(peer.receive_dht("r"));
  node.loop().run([] { sh_try_destory(dk_kind::DHT); });
}

TEST(DkSocket, KeepsEveryPacketItIsGivenAndSendsAFailingOneFourTimes) {
  dk_node node;
  node.loop().run([] { ASSERT_EQ(sh_create(dk_kind::DHT, dht_recv_handle_recv_packet), SUCCESS); });
  // The socket hands back pointers to these handlers, so they are declared outside the jobs and
  // live longer than them.
  find_node_handler first{dk_kind::DHT, 0};
  find_node_handler second{dk_kind::DHT, 0};
  node.loop().run([&] {
    ASSERT_EQ(sh_send_packet(dk_kind::DHT, ka_htonl(0x7F000001), 9, {1, 2, 3}, &first, 77), SUCCESS);
    // Request 77 to the same address and port is still waiting, so a second handler is refused and
    // the first stays registered.
    EXPECT_EQ(sh_send_packet(dk_kind::DHT, ka_htonl(0x7F000001), 9, {1, 2, 3}, &second, 77),
              DK_ERR_REQUEST_ID_TAKEN);
    EXPECT_EQ(sh_get_resp_handler(dk_kind::DHT, 77, ka_htonl(0x7F000001), 9), &first);
    // The request number alone isn't enough: an answer from port 10 finds no handler for a request
    // sent to port 9.
    EXPECT_EQ(sh_get_resp_handler(dk_kind::DHT, 77, ka_htonl(0x7F000001), 10), nullptr);
  });
  uint64_t before = 0;
  node.loop().run([&] { before = sh_sent_count(dk_kind::DHT); });
  // The broadcast address is refused to a socket that did not ask for it.
  node.loop().run([] { ASSERT_EQ(sh_send_packet(dk_kind::DHT, 0xFFFFFFFF, 9, {1}), SUCCESS); });
  // The counter goes up with each attempt, failed ones included, so one packet that can't be sent
  // must raise it by exactly four.
  EXPECT_TRUE(wait_until([&] {
    uint64_t sent = 0;
    node.loop().run([&] { sent = sh_sent_count(dk_kind::DHT); });
    return sent == before + 4;
  }));
  node.loop().run([] { sh_try_destory(dk_kind::DHT); });
}

}  // namespace
}  // namespace dravex::test
