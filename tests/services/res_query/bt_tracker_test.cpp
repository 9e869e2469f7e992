// The tracker client's announce and the peers that it reads from the answers.

#include "services/res_query/bt_tracker.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "formats/torrent_parser.h"
#include "platform/os/clock.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/loopback_listener.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "support/waiting.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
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
    advance_clock(TRACKER_TICK);
    return !outcomes.empty();
  }));
  loop.run([&] {
    EXPECT_EQ(outcomes, std::vector<result>{SUCCESS});
    EXPECT_EQ(ports, std::vector<uint16_t>{6881});
    EXPECT_FALSE(bt_tracker_exist(9));
    uninit_bt_tracker();
  });
}

// A tracker that answers a byte every 20 seconds holds neither the announces to other trackers nor its own
// query beyond the limit, which counts from the query's start.
TEST(BtTracker, LimitsAQueryAsAWholeWhileOtherTrackersAnswer) {
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
  loopback_listener slow;  // takes the announce, and then sends only what the test says, never all
  const std::string slow_url = "http://127.0.0.1:" + std::to_string(slow.port()) + "/announce";
  scripted_server quick{[](const scripted_request&) {
    return sized_reply(200, std::string{"d5:peers6:\x7f\0\0\x01\x1a\xe1"
                                        "e",
                                        17});
  }};
  std::map<uint32_t, result> outcomes;
  std::vector<uint32_t> peers_for;
  loop.run([&] {
    init_bt_tracker();
    bt_tracker_register_peer_handler([&](uint32_t owner, uint32_t, uint16_t) { peers_for.push_back(owner); });
    const auto callback = [&](uint32_t owner, result outcome) { outcomes.emplace(owner, outcome); };
    EXPECT_EQ(res_query_bt_tracker_impl(1, callback, slow_url, {}), SUCCESS);
    EXPECT_EQ(res_query_bt_tracker_impl(2, callback, quick.url("/announce"), {}), SUCCESS);
  });
  advance_clock(TRACKER_TICK);
  EXPECT_TRUE(loop.run_until([&] { return outcomes.contains(2); }));

  constexpr std::chrono::seconds TRICKLE{20};
  for (int byte = 0; byte < 2; ++byte) {
    slow.send("H");
    advance_clock(TRICKLE);
  }
  loop.run([&] { EXPECT_TRUE(bt_tracker_exist(1)); });
  slow.send("H");
  advance_clock(TRACKER_QUERY_LIMIT - 2 * TRICKLE);
  EXPECT_TRUE(loop.run_until([&] { return outcomes.contains(1); }));
  loop.run([&] {
    EXPECT_EQ(outcomes[1], TIMED_OUT);
    EXPECT_EQ(outcomes[2], SUCCESS);
    EXPECT_EQ(peers_for, std::vector<uint32_t>{2});
    EXPECT_FALSE(bt_tracker_exist(1));
    uninit_bt_tracker();
  });
}

// Announces to a tracker and keeps what comes back.
struct announced {
  std::vector<uint16_t> ports;
  std::optional<result> outcome;
};

announced announce(running_loop& loop, const std::string& url, const content_id& info_hash) {
  announced heard;
  loop.run([&] {
    init_bt_tracker();
    bt_tracker_register_peer_handler([&](uint32_t, uint32_t, uint16_t port) { heard.ports.push_back(port); });
    EXPECT_EQ(res_query_bt_tracker_impl(
                  3, [&](uint32_t, result outcome) { heard.outcome = outcome; }, url, info_hash),
              SUCCESS);
  });
  EXPECT_TRUE(loop.run_until([&] {
    advance_clock(TRACKER_TICK);
    return heard.outcome.has_value();
  }));
  loop.run([] { uninit_bt_tracker(); });
  return heard;
}

// The port that a program wrote on a line {"port":N} of its output.
std::optional<uint16_t> reported_port(const std::string& log, std::string_view key) {
  std::ifstream lines{log};
  const std::string prefix = "{\"" + std::string{key} + "\":";
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  return std::nullopt;
}

std::string node_modules() {
  return (std::filesystem::path{DRAVEX_TESTS_DIR}.parent_path() / ".deps/node/node_modules").string();
}

TEST(BtTracker, FindsThePeerThatAnnouncedToANodeTracker) {
  if (!std::filesystem::exists(node_modules() + "/bittorrent-tracker"))
    GTEST_SKIP() << "scripts/setup test installs the tracker's package";
  temp_dir home;
  const std::string log = home / "tracker.log";
  child_process tracker{
      {find_program("node"), std::string{DRAVEX_TESTS_DIR} + "/support/node/http_tracker.js"},
      {.environment = {"NODE_PATH=" + node_modules()}, .output_path = log}};
  std::optional<uint16_t> port;
  ASSERT_TRUE(wait_until([&] { return (port = reported_port(log, "port")).has_value(); })) << read_file(log);
  const std::string announce_url = "http://127.0.0.1:" + std::to_string(*port) + "/announce";

  std::filesystem::create_directories(home / "seed");
  write_file(home / "seed/shared.bin", random_bytes(100000, 4));
  const std::string torrent = home / "shared.torrent";
  ASSERT_EQ(
      run_command({"mktorrent", "-l", "15", "-a", announce_url, "-o", torrent, home / "seed/shared.bin"})
          .exit_code,
      0);
  torrent_parser parsed;
  ASSERT_EQ(tp_parse_seed(torrent, {}, parsed), SUCCESS);
  const uint16_t seeder_port = free_port();
  child_process seeder{
      {find_program("aria2c"), "--dir=" + home / "seed", "--check-integrity=true", "--seed-ratio=0.0",
       "--listen-port=" + std::to_string(seeder_port), "--enable-dht=false", "--bt-enable-lpd=false",
       "--enable-peer-exchange=false", torrent},
      {.output_path = home / "seeder.log"}};
  ASSERT_TRUE(wait_until([&] { return reported_port(log, "announced") == seeder_port; })) << read_file(log);

  // The announce names the transfer layer's port, which a tracker must find not 0.
  running_loop loop{{.with_reactors = true,
                     .init =
                         [] {
                           DRAVEX_TRY(init_socket_proxy_module());
                           return init_ptl_modular();
                         },
                     .uninit =
                         [] {
                           uninit_ptl_modular();
                           uninit_socket_proxy_module();
                         }}};
  for (const std::string& url : {announce_url, announce_url + "?passkey=abc"}) {
    SCOPED_TRACE(url);
    const announced heard = announce(loop, url, parsed.info_hash);
    EXPECT_EQ(heard.outcome, SUCCESS);
    EXPECT_NE(std::ranges::find(heard.ports, seeder_port), heard.ports.end());
  }
}

TEST(BtTracker, AHashThatAWhitelistingTrackerDoesNotListFails) {
  temp_dir home;
  const uint16_t port = free_port();
  const std::string text_port = std::to_string(port);
  child_process tracker{{find_program("opentracker"), "-i", "127.0.0.1", "-p", text_port, "-P", text_port},
                        {.output_path = home / "tracker.log", .working_directory = home.path()}};
  ASSERT_TRUE(wait_until([&] { return is_listening(port); }));
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
  const announced heard = announce(loop, "http://127.0.0.1:" + text_port + "/announce", content_id{7});
  EXPECT_EQ(heard.outcome, FAILURE);
  EXPECT_TRUE(heard.ports.empty());
}

}  // namespace
}  // namespace dravex::test
