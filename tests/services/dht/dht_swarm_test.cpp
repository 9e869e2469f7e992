// Our DHT node in a swarm of nodes of two other implementations on 127.0.0.1: it finds the peers they
// announce, they find ours, and after a restart it rejoins from its node file alone.

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "dk_fixture.h"
#include "platform/codecs/hex.h"
#include "platform/os/address.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_socket.h"
#include "services/dht/node_file.h"
#include "support/child_process.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

const std::string INFO_HASH_HEX = "0123456789abcdef0123456789abcdef01234567";
constexpr uint16_t SWARM_PEER_PORT = 7777;
constexpr uint16_t OWN_PEER_PORT = 7778;  // where we take BitTorrent peers, which our announces name
constexpr int SWARM_NODES = 8;
constexpr uint32_t TICK_MS = 100;

std::string node_modules() {
  return (std::filesystem::path{DRAVEX_TESTS_DIR}.parent_path() / ".deps/node/node_modules").string();
}

// The first match of the pattern in the file's lines, or nothing yet.
std::optional<std::smatch> find_line(const std::string& path, const std::regex& pattern, std::string& line) {
  std::ifstream in{path};
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) return match;
  }
  return std::nullopt;
}

uint16_t wait_for_port(const std::string& path, const std::regex& pattern) {
  std::string line;
  uint16_t port = 0;
  EXPECT_TRUE(wait_until([&] {
    const auto match = find_line(path, pattern, line);
    if (match) port = static_cast<uint16_t>(std::stoi((*match)[1]));
    return match.has_value();
  })) << read_file(path);
  return port;
}

bool has_peer(const std::vector<std::pair<uint32_t, uint16_t>>& peers, uint16_t port) {
  return std::ranges::find(peers, std::pair{ka_htonl(0x7F000001), port}) != peers.end();
}

TEST(DhtSwarm, FindsAnnouncedPeersIsFoundItselfAndRejoinsFromItsNodeFile) {
  if (!std::filesystem::exists(node_modules() + "/bittorrent-dht"))
    GTEST_SKIP() << "scripts/setup test installs the swarm's package";
  temp_dir scratch;
  const std::string swarm_log = scratch / "swarm.log";
  child_process swarm{{find_program("node"), std::string{DRAVEX_TESTS_DIR} + "/support/node/dht_swarm.js",
                       std::to_string(SWARM_NODES), INFO_HASH_HEX, std::to_string(SWARM_PEER_PORT)},
                      {.environment = {"NODE_PATH=" + node_modules()}, .output_path = swarm_log}};
  const uint16_t entry_port = wait_for_port(swarm_log, std::regex{R"("ports":\[(\d+))"});
  ASSERT_NE(entry_port, 0);
  // A search that starts before the peer is stored ends without it, and runs again only much later.
  std::string line;
  ASSERT_TRUE(
      wait_until([&] { return find_line(swarm_log, std::regex{R"("announced":true)"}, line).has_value(); }));
  const std::string other_log = scratch / "other.log";
  child_process other{
      {"/usr/bin/python3", std::string{DRAVEX_TESTS_DIR} + "/services/dht/dht_libtorrent_peer.py",
       std::to_string(entry_port), INFO_HASH_HEX, scratch.path()},
      {.output_path = other_log}};
  const uint16_t other_port = wait_for_port(other_log, std::regex{R"(^port (\d+))"});
  ASSERT_NE(other_port, 0);

  // Declared before the node, so that they outlive its loop and the handler that fills them.
  download_task owner;
  std::vector<std::pair<uint32_t, uint16_t>> peers;
  std::vector<uint8_t> info_hash(20);
  dk_node node;
  for (size_t i = 0; i < info_hash.size(); ++i)
    info_hash[i] = static_cast<uint8_t>(std::stoi(INFO_HASH_HEX.substr(2 * i, 2), nullptr, 16));
  const auto start = [&] {
    node.loop().run([&] {
      dht_register_res_handler(
          [&](download_task&, uint32_t ip, uint16_t port) { peers.emplace_back(ip, port); });
      ASSERT_EQ(dk_register_qeury(info_hash, owner, 0, dk_kind::DHT), SUCCESS);
    });
  };
  const auto found = [&](uint16_t port) {
    bool seen = false;
    node.loop().run([&] { seen = has_peer(peers, port); });
    return seen;
  };
  node.loop().run([&] {
    dk_settings().time_out_interval_ms = TICK_MS;
    dk_settings().res_query_interval = 10;  // a search that ended before a late announce soon runs again
    dk_settings().dht_boot_host = "127.0.0.1:" + std::to_string(entry_port) + ";";
    dk_settings().dht_peer_port = OWN_PEER_PORT;
  });
  start();
  EXPECT_TRUE(wait_until([&] { return found(SWARM_PEER_PORT) && found(other_port); }));
  const uint16_t own_port = OWN_PEER_PORT;
  EXPECT_TRUE(wait_until([&] {
    return find_line(swarm_log, std::regex{"\"peer\":\"127.0.0.1:" + std::to_string(own_port) + "\""}, line)
        .has_value();
  })) << read_file(swarm_log);

  // The restart knows no bootstrap host: only the node file leads back into the swarm.
  node.loop().run([&] {
    dk_manager_destroy(dk_kind::DHT);
    peers.clear();
    dk_settings().dht_boot_host.clear();
  });
  // The save lands on its own, off the core thread.
  node_file stored;
  EXPECT_TRUE(wait_until([&] {
    stored = read_node_file(bytes_of_text(read_file(node.folder() / "dht.cfg")), dk_kind::DHT);
    return !stored.entries.empty();
  }));
  ASSERT_GE(stored.own_id.size(), 3U);
  EXPECT_EQ(std::string(stored.own_id.begin(), stored.own_id.begin() + 3), "OKR");
  start();
  EXPECT_TRUE(wait_until([&] { return found(SWARM_PEER_PORT); }));
}

}  // namespace
}  // namespace dravex::test
