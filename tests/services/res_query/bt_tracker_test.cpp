// The tracker client's announce and the peers that it reads from the answers.

#include "services/res_query/bt_tracker.h"

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

std::vector<std::pair<uint32_t, uint16_t>> peers_of(std::string_view body, result& outcome) {
  std::vector<std::pair<uint32_t, uint16_t>> peers;
  outcome = read_bt_tracker_reply(
      body, [&](uint32_t address, uint16_t port) { peers.emplace_back(address, port); });
  return peers;
}

TEST(BtTracker, ReadsThePeersOfEachFormOfAnswer) {
  const std::string twelve = std::string{"\x7f\0\0\x01\x1a\xe1\x0a\0\0\x07\0\x50", 12};
  struct row {
    std::string body;
    result outcome;
    size_t peers;
  };
  const std::vector<row> rows{
      {"d8:intervali60e5:peers12:" + twelve + "e", SUCCESS, 2},
      {"d5:peers13:" + twelve + "xe", SUCCESS, 0},
      {"d14:failure reason4:nope5:peers12:" + twelve + "e", FAILURE, 0},
      {"d8:intervali60ee", FAILURE, 0},
      {"d5:peersld2:ip9:127.0.0.14:porti6881eed2:ip11:example.org4:porti1eed2:ip9:1.2.3.4.54:porti1eeee",
       SUCCESS, 1},
      {"not bencode", FAILURE, 0},
      {"li1ee", FAILURE, 0},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.body);
    result outcome = SUCCESS;
    const auto peers = peers_of(each.body, outcome);
    EXPECT_EQ(outcome, each.outcome);
    EXPECT_EQ(peers.size(), each.peers);
  }
  result outcome = SUCCESS;
  const auto peers = peers_of(rows[0].body, outcome);
  EXPECT_EQ(peers[0].second, 6881);
  EXPECT_EQ(peers[1].first, 0x0700000AU);  // 10.0.0.7 as it came off the wire
}

TEST(BtTracker, AnnouncesBehindTheTrackersOwnQuery) {
  const content_id hash{};
  const std::string request = build_bt_tracker_request("http://127.0.0.1:6969/announce?passkey=abc", hash);
  EXPECT_TRUE(request.starts_with("GET /announce?passkey=abc&info_hash=%00%00")) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:6969\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos);  // nothing here would undo a compression
  const std::string long_url = "http://127.0.0.1/announce?key=" + std::string(3000, 'a');
  EXPECT_GT(build_bt_tracker_request(long_url, hash).size(), 3000U);  // sized to fit, never cut
  EXPECT_TRUE(
      build_bt_tracker_request("http://127.0.0.1/announce", hash).starts_with("GET /announce?info_hash="));
}

TEST(BtTracker, HandsTheAnsweredPeersToTheOwnerAndCallsBackOnce) {
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
  scripted_server tracker{[](const scripted_request&) {
    return sized_reply(200, std::string{"d5:peers6:\x7f\0\0\x01\x1a\xe1"
                                        "e",
                                        17});
  }};
  std::vector<uint16_t> ports;
  std::vector<result> outcomes;
  const std::string url = "http://127.0.0.1:" + std::to_string(tracker.port()) + "/announce";
  loop.run([&] {
    init_bt_tracker();
    bt_tracker_register_peer_handler([&](uint32_t owner, uint32_t, uint16_t port) {
      EXPECT_EQ(owner, 9U);
      ports.push_back(port);
    });
    const auto callback = [&](uint32_t, result outcome) { outcomes.push_back(outcome); };
    EXPECT_EQ(res_query_bt_tracker_impl(9, callback, std::string(MAX_ANNOUNCE_URL_LENGTH + 1, 'u'), {}),
              FAILURE);
    EXPECT_EQ(res_query_bt_tracker_impl(9, nullptr, url, {}), FAILURE);
    EXPECT_EQ(res_query_bt_tracker_impl(9, callback, url, {}), SUCCESS);
    EXPECT_TRUE(bt_tracker_exist(9));
  });
  EXPECT_TRUE(loop.run_until([&] {
    advance_clock(TRACKER_TICK_MS);
    return !outcomes.empty();
  }));
  loop.run([&] {
    EXPECT_EQ(outcomes, std::vector<result>{SUCCESS});
    EXPECT_EQ(ports, std::vector<uint16_t>{6881});
    EXPECT_FALSE(bt_tracker_exist(9));
    uninit_bt_tracker();
  });
}

}  // namespace
}  // namespace dravex::test
