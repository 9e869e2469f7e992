// A DHT node of our own, driven by plain UDP peers: what it answers, whom it believes, and how it goes on.

#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "dk_fixture.h"
#include "platform/os/address.h"
#include "platform/os/customed_interface.h"
#include "platform/os/socket.h"
#include "services/dht/dht_message.h"
#include "services/dht/dk_answer_budget.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_protocol.h"
#include "services/dht/dk_searches.h"
#include "services/dht/dk_socket.h"
#include "services/dht/routing_table.h"
#include "services/res_query/res_query.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using namespace std::string_literals;

const std::string INFO_HASH = "mnopqrstuvwxyz123456";
const std::string PEER_ID = "abcdefghij0123456789";

struct found_peer {
  uint32_t ip;
  uint16_t port;
};

// A node with one DHT query running, whose peers the test collects.
class DhtNode : public ::testing::Test {
 protected:
  void SetUp() override {
    node.loop().run([this] {
      dht_register_res_handler([this](download_task& user, uint32_t ip, uint16_t port) {
        EXPECT_EQ(&user, &owner);
        peers.push_back({ip, port});
      });
      ASSERT_EQ(dk_register_qeury(bytes_of_text(INFO_HASH), owner, 0, dk_kind::DHT), SUCCESS);
    });
  }

  // The query asks this peer at the next tick.
  void ask(const udp_peer& peer) {
    node.loop().run([&] {
      const ka_sockaddr address{.port = ka_htons(peer.port()), .address = ka_htonl(0x7F000001)};
      ASSERT_EQ(dht_add_routing_nodes(owner, std::span{&address, 1}), SUCCESS);
    });
    node.tick(dk_kind::DHT);
  }

  size_t table_size() {
    size_t count = 0;
    node.loop().run([&] { count = kb_get_node_num(*rt_ptr(dk_kind::DHT)->root); });
    return count;
  }

  size_t peer_count() {
    size_t count = 0;
    node.loop().run([&] { count = peers.size(); });
    return count;
  }

  // The node is last, so that its loop stops before what its handler fills is destroyed.
  download_task owner;
  std::vector<found_peer> peers;
  dk_node node;
};

std::string reply_to(const bencode_object& query, std::string_view body) {
  const std::string t = dht_text(query, "t");
  return "d1:rd2:id20:" + PEER_ID + std::string{body} + "e1:t" + std::to_string(t.size()) + ":" + t +
         "1:y1:re";
}

TEST_F(DhtNode, AnswersTheProtocolsExampleQueries) {
  udp_peer peer;
  const uint16_t port = node.port(dk_kind::DHT);
  dht_id own{};
  node.loop().run([&] { own = dht_own_id(); });
  const std::string own_text{own.begin(), own.end()};
  EXPECT_TRUE(own_text.starts_with("OKR"));

  peer.send_to(port, "d1:ad2:id20:" + PEER_ID + "e1:q4:ping1:t2:aa1:y1:qe");
  const auto pong = peer.receive_dht("r");
  ASSERT_TRUE(pong);
  EXPECT_EQ(dht_text(*pong, "t"), "aa");
  const bencode_object* r = bc_dict_get_value(*pong, "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dht_text(*r, "id"), own_text);

  // The sender enters the table once it has answered a ping of ours; then it is the one node that find_node
  // names.
  node.tick(dk_kind::DHT);
  const auto our_ping = peer.receive_dht("ping");
  ASSERT_TRUE(our_ping);
  peer.send_to(port, reply_to(*our_ping, ""));
  ASSERT_TRUE(wait_until([&] { return table_size() == 1; }));
  peer.send_to(port, "d1:ad2:id20:" + PEER_ID + "6:target20:" + INFO_HASH + "e1:q9:find_node1:t2:aa1:y1:qe");
  const auto nodes = peer.receive_dht("r");
  ASSERT_TRUE(nodes);
  const std::string compact = dht_text(*bc_dict_get_value(*nodes, "r"), "nodes");
  ASSERT_EQ(compact.size(), DHT_NODE_INFO_LENGTH);
  EXPECT_EQ(compact.substr(0, 20), PEER_ID);
  EXPECT_EQ(compact.substr(20, 4), std::string("\x7f\0\0\x01", 4));
  EXPECT_EQ(static_cast<uint8_t>(compact[24]) << 8 | static_cast<uint8_t>(compact[25]), peer.port());

  peer.send_to(port,
               "d1:ad2:id20:" + PEER_ID + "9:info_hash20:" + INFO_HASH + "e1:q9:get_peers1:t2:aa1:y1:qe");
  const auto token_reply = peer.receive_dht("r");
  ASSERT_TRUE(token_reply);
  const std::string token = dht_text(*bc_dict_get_value(*token_reply, "r"), "token");
  ASSERT_EQ(token.size(), 10U);
  EXPECT_EQ(token.find_first_not_of("0123456789"), 5U);
  EXPECT_EQ(token.substr(5), std::string(5, '\0'));

  peer.send_to(port, "d1:ad2:id20:" + PEER_ID + "9:info_hash20:" + INFO_HASH +
                         "4:porti6881e5:token8:aoeusnthe1:q13:announce_peer1:t2:aa1:y1:qe");
  const auto announced = peer.receive_dht("r");
  ASSERT_TRUE(announced);
  EXPECT_EQ(dht_text(*bc_dict_get_value(*announced, "r"), "id"), own_text);

  peer.send_to(port, "d1:ad2:id20:" + PEER_ID + "e1:q4:vote1:t2:aa1:y1:qe");
  EXPECT_TRUE(peer.stays_silent());
  result last = SUCCESS;
  node.loop().run([&] { last = dk_last_receive_result(); });
  EXPECT_EQ(last, DK_ERR_UNKNOWN_METHOD);
}

TEST_F(DhtNode, GoesOnReceivingAfterEmptyAndBrokenDatagrams) {
  udp_peer peer;
  const uint16_t port = node.port(dk_kind::DHT);
  for (int i = 0; i < 8; ++i) {  // more than the receives that wait on the socket
    peer.send_to(port, std::string_view{});
    peer.send_to(port, "d1:y1:q1:q4:pinge");
  }
  peer.send_to(port, "d1:ad2:id20:" + PEER_ID + "e1:q4:ping1:t2:bb1:y1:qe");
  const auto pong = peer.receive_dht("r");
  ASSERT_TRUE(pong);
  EXPECT_EQ(dht_text(*pong, "t"), "bb");
}

TEST_F(DhtNode, TakesPeersAndNodesOfOneReplyOnlyFromTheNodeAsked) {
  udp_peer asked;
  udp_peer stranger;
  udp_peer named;  // the node that the reply names
  ask(asked);
  const auto query = asked.receive_dht("get_peers");
  ASSERT_TRUE(query);
  EXPECT_EQ(dht_text(*bc_dict_get_value(*query, "a"), "info_hash"), INFO_HASH);
  const std::string values = "6:\x0a\0\0\x07\x1a\xe1"s;
  const std::string named_info =
      "a1234567890123456789" + std::string("\x7f\0\0\x01", 4) +
      std::string{static_cast<char>(named.port() >> 8), static_cast<char>(named.port())};
  const std::string body = "5:nodes26:" + named_info + "5:token4:tokn6:valuesl" + values +
                           "6:\x0a\0\0\x08\0\x50"
                           "e"s;

  // The same transaction from another port is a forgery.
  stranger.send_to(node.port(dk_kind::DHT), reply_to(*query, body));
  EXPECT_TRUE(named.stays_silent());
  EXPECT_EQ(peer_count(), 0U);

  asked.send_to(node.port(dk_kind::DHT), reply_to(*query, body));
  ASSERT_TRUE(wait_until([&] { return peer_count() == 2; }));
  node.tick(dk_kind::DHT);
  node.loop().run([&] {
    EXPECT_EQ(peers[0].ip, ka_htonl(0x0A000007));
    EXPECT_EQ(peers[0].port, 6881);
    EXPECT_EQ(peers[1].port, 80);
  });
  EXPECT_TRUE(named.receive_dht("ping"));  // the node of "nodes" is verified too
  const auto announce = asked.receive_dht("announce_peer");
  ASSERT_TRUE(announce);
  const bencode_object* a = bc_dict_get_value(*announce, "a");
  EXPECT_EQ(dht_text(*a, "token"), "tokn");
  EXPECT_EQ(*bc_dict_get<uint64_t>(*a, "port"), node.port(dk_kind::DHT));
}

TEST_F(DhtNode, LearnsNoNodeFromWhatNobodyAskedFor) {
  udp_peer stranger;
  const uint16_t port = node.port(dk_kind::DHT);
  stranger.send_to(port, "d1:rd2:id20:" + PEER_ID + "e1:t8:100000011:y1:re");
  stranger.send_to(port, "d1:ad2:id20:" + PEER_ID + "e1:q4:ping1:t2:aa1:y1:qe");
  ASSERT_TRUE(stranger.receive_dht("r"));
  node.tick(dk_kind::DHT);
  EXPECT_EQ(table_size(), 0U);
}

// However many identifiers a reply gives one address, the search and the table send to it once each.
TEST_F(DhtNode, AsksAnAddressOnceHoweverManyIdentifiersAReplyGivesIt) {
  udp_peer asked;
  udp_peer victim;
  ask(asked);
  const auto query = asked.receive_dht("get_peers");
  ASSERT_TRUE(query);
  std::string nodes;
  for (int entry = 0; entry < 150; ++entry) {
    std::string id(DHT_ID_LENGTH, static_cast<char>('A' + entry % 26));
    id[0] = static_cast<char>(entry);
    nodes += id + std::string("\x7f\0\0\x01", 4) +
             std::string{static_cast<char>(victim.port() >> 8), static_cast<char>(victim.port())};
  }
  asked.send_to(node.port(dk_kind::DHT),
                reply_to(*query, "5:nodes" + std::to_string(nodes.size()) + ":" + nodes));
  size_t datagrams = 0;
  for (int tick = 0; tick < 20; ++tick) {
    node.tick(dk_kind::DHT);
    while (victim.receive(std::chrono::milliseconds{50})) ++datagrams;
  }
  EXPECT_GE(datagrams, 1U);
  EXPECT_LE(datagrams, 2U) << "a get_peers of the search, and a ping of the table";
}

// A stream of queries in one address's name draws answers from that address's budget alone.
TEST_F(DhtNode, AnswersAFloodOfQueriesInOneNameWithinItsBudget) {
  udp_peer flooder;
  const uint16_t port = node.port(dk_kind::DHT);
  const std::string query =
      "d1:ad2:id20:" + PEER_ID + "6:target20:" + INFO_HASH + "e1:q9:find_node1:t2:aa1:y1:qe";
  const auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < 1000; ++sent) flooder.send_to(port, query);
  size_t bytes = 0;
  while (const auto answer = flooder.receive(std::chrono::milliseconds{300})) bytes += answer->size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(bytes, 0U);
  EXPECT_LE(bytes, DK_ANSWERS_TO_ONE_ADDRESS.burst + DK_ANSWERS_TO_ONE_ADDRESS.per_second * seconds);
}

TEST_F(DhtNode, DropsAReplyWhoseFieldsHaveTheWrongShape) {
  udp_peer asked;
  ask(asked);
  const auto query = asked.receive_dht("get_peers");
  ASSERT_TRUE(query);
  // The peers would be taken, were the node's identifier whole.
  const std::string t = dht_text(*query, "t");
  asked.send_to(node.port(dk_kind::DHT),
                "d1:rd2:id5:short6:valuesl6:\x0a\0\0\x07\x1a\xe1"
                "ee1:t"s +
                    std::to_string(t.size()) + ":" + t + "1:y1:re");
  EXPECT_TRUE(asked.stays_silent());
  EXPECT_EQ(peer_count(), 0U);
}

TEST_F(DhtNode, EndsItsSearchesBeforeItsSocketAndSavesItsNodeFile) {
  udp_peer asked;
  ask(asked);
  const auto query = asked.receive_dht("get_peers");
  ASSERT_TRUE(query);
  node.loop().run([&] { ASSERT_EQ(dk_unregister_qeury(owner, dk_kind::DHT), SUCCESS); });
  // A late reply finds no search.
  asked.send_to(node.port(dk_kind::DHT), reply_to(*query,
                                                  "6:valuesl6:\x0a\0\0\x07\x1a\xe1"
                                                  "e"s));
  node.tick(dk_kind::DHT, 60);
  bool alive = false;
  node.loop().run([&] { alive = dk_manager_exists(dk_kind::DHT); });
  EXPECT_TRUE(alive);
  EXPECT_FALSE(file_exists(node.folder() / "dht.cfg") && read_file(node.folder() / "dht.cfg").size() > 20);
  node.tick(dk_kind::DHT);
  node.loop().run([&] { alive = dk_manager_exists(dk_kind::DHT); });
  EXPECT_FALSE(alive);
  EXPECT_EQ(peer_count(), 0U);
  // The save lands on its own, off the core thread.
  std::string saved;
  EXPECT_TRUE(wait_until([&] {
    saved = read_file(node.folder() / "dht.cfg");
    return saved.size() >= 24;
  }));
  EXPECT_TRUE(saved.starts_with("OKR"));
}

TEST_F(DhtNode, RefusesASecondQueryForTheSameUserOrHash) {
  download_task other;
  node.loop().run([&] {
    EXPECT_EQ(dk_register_qeury(bytes_of_text(INFO_HASH), other, 0, dk_kind::DHT), DK_ERR_QUERY_EXISTS);
    EXPECT_EQ(dk_register_qeury(bytes_of_text(PEER_ID), owner, 0, dk_kind::DHT), DK_ERR_QUERY_EXISTS);
    EXPECT_EQ(dk_register_qeury(bytes_of_text(PEER_ID), other, 0, dk_kind::DHT), SUCCESS);
  });
}

TEST_F(DhtNode, ASearchWithNothingToAskEndsAtItsThirteenthTick) {
  node.loop().run([&] { ASSERT_EQ(dk_unregister_qeury(owner, dk_kind::DHT), SUCCESS); });
  node.loop().run([&] {
    get_peers_search search;
    ASSERT_EQ(search.start(bytes_of_text(INFO_HASH), owner), SUCCESS);
    for (int tick = 1; tick <= 12; ++tick) search.update();
    EXPECT_EQ(search.status(), search_status::SEEDING);
    search.update();
    EXPECT_EQ(search.status(), search_status::FINISHED);
  });
}

uint32_t refuse_datagram_sockets(int32_t /*socket*/, int32_t type) {
  return type == static_cast<int32_t>(socket_type::DATAGRAM) ? OUT_OF_MEMORY : SUCCESS;
}

TEST(DhtManager, AQueryWhoseManagerCannotStartAnswersWhy) {
  dk_node node;
  download_task owner;
  ASSERT_EQ(
      set_customed_interface(DRAVEX_SLOT_SOCKET_CREATED, reinterpret_cast<void*>(&refuse_datagram_sockets)),
      SUCCESS);
  node.loop().run([&] {
    EXPECT_EQ(dk_register_qeury(bytes_of_text(INFO_HASH), owner, 0, dk_kind::DHT), OUT_OF_MEMORY);
    EXPECT_FALSE(dk_manager_exists(dk_kind::DHT));
  });
  clear_customed_interface(DRAVEX_SLOT_SOCKET_CREATED);
  EXPECT_TRUE(node.folder().entries().empty());
}

TEST(DhtShipped, StartsNoManagerAndRefusesKadContacts) {
  dk_node node;
  node.loop().run([] {
    EXPECT_EQ(res_query_add_kad_node(ka_htonl(0x7F000001), 4672, 8), DK_ERR_NO_ROUTING_TABLE);
    download_task task;
    EXPECT_EQ(res_query_dht(task, content_id{}), SUCCESS);
    EXPECT_FALSE(dk_manager_exists(dk_kind::DHT));
    EXPECT_FALSE(dk_manager_exists(dk_kind::KAD));
    EXPECT_FALSE(sh_exists(dk_kind::DHT));
  });
  EXPECT_TRUE(node.folder().entries().empty());
}

}  // namespace
}  // namespace dravex::test
