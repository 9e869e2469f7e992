// Tasks that find their sources themselves once connect managers may take peers: a torrent task from the
// tracker that its torrent names and from a swarm of DHT nodes, an eMule task from its index server. Every
// peer runs on loopback; the tasks are driven through the exports.
#include <netinet/in.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "core/connect_manager/settings.h"
#include "emule/emule_module.h"
#include "engine/engine_call.h"
#include "formats/torrent_parser.h"
#include "platform/codecs/hex.h"
#include "platform/os/address.h"
#include "services/dht/dk_setting.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/loopback_listener.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

const std::vector<std::pair<std::string, size_t>> FILES{{"a.bin", 300'007}, {"b.bin", 70'001}};
constexpr uint32_t DHT_TICK_MS = 100;
constexpr uint32_t DHT_QUERY_INTERVAL = 10;  // ticks: a search that ended before the announce soon runs again

std::string node_modules() {
  return std::string{NODE_PEERS} + "/../../../.deps/node/node_modules";
}

// A folder of files and a torrent of them that announces to the tracker given.
struct seed_files {
  temp_dir home;
  std::string torrent = home / "set.torrent";
  std::vector<std::string> contents;
  std::string info_hash_hex;

  explicit seed_files(const std::string& announce_url) {
    std::filesystem::create_directories(home / "seed/set");
    uint64_t seed = 3;
    for (const auto& [name, size] : FILES) {
      contents.push_back(random_bytes(size, seed++));
      write_file(home / "seed/set/" + name, contents.back());
    }
    const auto made =
        run_command({"mktorrent", "-l", "15", "-a", announce_url, "-o", torrent, home / "seed/set"});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    torrent_parser parsed;
    EXPECT_EQ(tp_parse_seed(torrent, {}, parsed), SUCCESS);
    info_hash_hex = str2hex(parsed.info_hash);
  }
};

// A seeder that takes plain connections on loopback alone, and finds no peers but through its tracker.
std::unique_ptr<child_process> start_seeder(const seed_files& files, uint16_t port) {
  const std::string config = files.home / "seeder";
  std::filesystem::create_directories(config);
  write_file(config + "/settings.json",
             R"({"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "utp-enabled": false,
                 "port-forwarding-enabled": false, "bind-address-ipv4": "127.0.0.1", "encryption": 0,
                 "rpc-enabled": false, "blocklist-enabled": false, "ratio-limit-enabled": false,
                 "idle-seeding-limit-enabled": false})");
  auto seeder = std::make_unique<child_process>(
      std::vector<std::string>{find_program("transmission-cli"), "-g", config, "-w", files.home / "seed",
                               "-p", std::to_string(port), "-et", "-M", files.torrent},
      process_options{.output_path = files.home / "seeder.log"});
  EXPECT_TRUE(wait_until_listening(port)) << read_file(files.home / "seeder.log");
  return seeder;
}

// On a loaded machine the seeder's program has ended by itself just as it began to verify its data. Started
// again, it goes on from what it has saved.
bool keeps_seeding(std::unique_ptr<child_process>& seeder, const seed_files& files, uint16_t port) {
  if (seeder->running()) return true;
  seeder = start_seeder(files, port);
  return false;
}

// The first match of the pattern in the program's output, once it is there.
std::optional<std::string> reported(const std::string& log, const std::regex& pattern) {
  std::optional<std::string> found;
  EXPECT_TRUE(wait_until([&] {
    std::ifstream lines{log};
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_search(line, match, pattern)) {
        found = match.size() > 1 ? match[1].str() : line;
        return true;
      }
    }
    return false;
  })) << read_file(log);
  return found;
}

class Discovery : public testing::Test {
 protected:
  Discovery() {
    EXPECT_EQ(og_init(0), SUCCESS);
    EXPECT_EQ(tm_post_function([this] {
                cm_setting().is_only_using_origin_server = false;
                dk_setting& dht = dk_settings();
                dht.time_out_interval_ms = DHT_TICK_MS;
                dht.res_query_interval = DHT_QUERY_INTERVAL;
                dht.dht_boot_host.clear();
                dht.dht.cfg_path = scratch / "dht.cfg";
                return SUCCESS;
              }),
              SUCCESS);
  }
  ~Discovery() override {
    og_uninit();
    // The engine's thread has gone: these are the shipped values again for the next test.
    cm_setting().is_only_using_origin_server = true;
    dk_reset_settings();
    emule_get_settings().designated_server.reset();
  }

  // Creates and starts a task of every file of the torrent.
  uint32_t start_torrent_task(const std::string& torrent) const {
    const std::string path = save.path() + "/";
    const std::array<uint32_t, 2> all{0, 1};
    uint32_t id = 0;
    EXPECT_EQ(og_create_bt_task(torrent.c_str(), static_cast<uint32_t>(torrent.size()), path.c_str(),
                                static_cast<uint32_t>(path.size()), all.data(), all.size(),
                                OG_NAMES_BY_DEFAULT, &id),
              SUCCESS);
    EXPECT_EQ(og_start_task(id), SUCCESS);
    return id;
  }

  [[nodiscard]] bool succeeds(uint32_t id) const {
    return wait_until([id] {
      og_task_info info{};
      return og_get_task_info(id, &info) == SUCCESS && info.state == OG_TASK_SUCCESS;
    });
  }

  void expect_files_of(const seed_files& files) const {
    for (size_t at = 0; at < FILES.size(); ++at) {
      SCOPED_TRACE(FILES[at].first);
      EXPECT_TRUE(read_file(save / "set/" + FILES[at].first) == files.contents[at]);
    }
  }

  temp_dir scratch;
  temp_dir save;
};

TEST_F(Discovery, ATorrentTaskDownloadsFromTheSeederThatItsTrackerNames) {
  const uint16_t tracker_port = free_port();
  const std::string text_port = std::to_string(tracker_port);
  const seed_files files{"http://127.0.0.1:" + text_port + "/announce"};
  // This tracker serves only the hashes that it lists, which it reads once it has dropped to an account
  // of no rights when started with them.
  const temp_dir listed;
  std::filesystem::permissions(listed.path(),
                               std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  write_file(listed / "whitelist.txt", files.info_hash_hex + "\n");
  const child_process tracker{{find_program("opentracker"), "-i", "127.0.0.1", "-p", text_port, "-P",
                               text_port, "-w", listed / "whitelist.txt"},
                              {.output_path = scratch / "tracker.log", .working_directory = scratch.path()}};
  ASSERT_TRUE(wait_until_listening(tracker_port));
  const uint16_t seeder_port = free_port();
  auto seeder = start_seeder(files, seeder_port);
  // Only once the tracker lists the seeder may the task ask, or it would wait for its next announce. A
  // seeder whose first announce failed under load tries again only after a pause of its own, so the wait is
  // long; each scrape is short, so that one lost reply cannot use it up.
  std::string escaped;
  for (size_t at = 0; at < files.info_hash_hex.size(); at += 2)
    escaped += "%" + files.info_hash_hex.substr(at, 2);
  ASSERT_TRUE(wait_until(
      [&] {
        return keeps_seeding(seeder, files, seeder_port) &&
               run_command({"curl", "-s", "--max-time", "5",
                            "http://127.0.0.1:" + text_port + "/scrape?info_hash=" + escaped})
                       .output.find("8:completei1e") != std::string::npos;
      },
      std::chrono::seconds{150}))
      << read_file(scratch / "tracker.log") << read_file(files.home / "seeder.log");

  const uint32_t id = start_torrent_task(files.torrent);
  ASSERT_TRUE(succeeds(id)) << read_file(files.home / "seeder.log");
  expect_files_of(files);
}

TEST_F(Discovery, ATorrentTaskDownloadsFromTheSeederThatTheDhtNames) {
  if (!std::filesystem::exists(node_modules() + "/bittorrent-dht"))
    GTEST_SKIP() << "scripts/setup test installs the swarm's package";
  // Nothing listens at the tracker: the seeder can be found through the DHT alone.
  const seed_files files{"http://127.0.0.1:1/announce"};
  const uint16_t seeder_port = free_port();
  const auto seeder = start_seeder(files, seeder_port);
  const std::string swarm_log = scratch / "swarm.log";
  const child_process swarm{{find_program("node"), std::string{NODE_PEERS} + "/dht_swarm.js", "8",
                             files.info_hash_hex, std::to_string(seeder_port)},
                            {.environment = {"NODE_PATH=" + node_modules()}, .output_path = swarm_log}};
  const std::optional<std::string> entry = reported(swarm_log, std::regex{R"("ports":\[(\d+))"});
  ASSERT_TRUE(entry);
  ASSERT_TRUE(reported(swarm_log, std::regex{R"("announced":true)"}));
  ASSERT_EQ(tm_post_function([&entry] {
              dk_settings().dht_boot_host = "127.0.0.1:" + *entry + ";";
              return SUCCESS;
            }),
            SUCCESS);

  const uint32_t id = start_torrent_task(files.torrent);
  ASSERT_TRUE(succeeds(id)) << read_file(files.home / "seeder.log");
  expect_files_of(files);
}

TEST_F(Discovery, AnEmuleTaskConnectsToTheSourceThatItsIndexServerNames) {
  loopback_listener source;
  const uint16_t server_port = free_port();
  const std::string server_log = scratch / "server.log";
  const child_process server{{find_program("node"), std::string{NODE_PEERS} + "/emule_server.js",
                              std::to_string(server_port), "plain"},
                             {.environment = {"EMULE_SOURCES=127.0.0.1:" + std::to_string(source.port())},
                              .output_path = server_log}};
  ASSERT_TRUE(reported(server_log, std::regex{"listening"}));
  ASSERT_EQ(tm_post_function([server_port] {
              emule_get_settings().designated_server =
                  ka_sockaddr{.port = ka_htons(server_port), .address = ka_htonl(INADDR_LOOPBACK)};
              return SUCCESS;
            }),
            SUCCESS);

  const std::string file_hash = std::string(32, 'a');
  const std::string link = "ed2k://|file|asked.bin|500000|" + file_hash + "|/";
  const std::string path = save.path() + "/";
  uint32_t id = 0;
  ASSERT_EQ(og_create_emule_task(link.c_str(), static_cast<uint32_t>(link.size()), path.c_str(),
                                 static_cast<uint32_t>(path.size()), nullptr, 0, &id),
            SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);

  // The server was asked for the file, and the task says hello to the source that it named.
  EXPECT_TRUE(reported(server_log, std::regex{R"("event":"sources","hash":")" + file_hash + '"'}));
  constexpr uint8_t EDONKEY_PROTOCOL = 0xE3;
  constexpr uint8_t HELLO = 0x01;
  const std::string greeting = source.read(6);
  ASSERT_EQ(greeting.size(), 6U) << read_file(server_log);
  EXPECT_EQ(static_cast<uint8_t>(greeting[0]), EDONKEY_PROTOCOL);
  EXPECT_EQ(static_cast<uint8_t>(greeting[5]), HELLO);
}

}  // namespace
}  // namespace dravex::test
