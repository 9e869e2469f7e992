/*
 * Makes torrents with mktorrent, drives torrent tasks through the engine's exports, and starts the
 * aria2c and Node.js peers that tasks can fetch from. The paths and contents that make_torrent
 * returns feed the task, the seeder and the scripted peer alike. Failures are recorded with
 * EXPECT, so a helper goes on and returns even after a step has failed.
 */
#include "bittorrent/bt_task_fixture.h"

#include <filesystem>

#include <dravex/formats.h>
#include <gtest/gtest.h>

#include "core/connect_manager/settings.h"
#include "engine/engine_call.h"
#include "formats/torrent_parser.h"
#include "platform/codecs/hex.h"
#include "platform/result.h"
#include "services/dht/dk_setting.h"
#include "support/child_process.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {

// The scratch folder is static because the settings keep a path inside it after this function
// returns; a local one would be gone by then.
void admit_peers() {
  static const temp_dir home;
  EXPECT_EQ(tm_post_function([] {
              cm_setting().is_only_using_origin_server = false;
              dk_settings().dht_boot_host.clear();
              dk_settings().dht.cfg_path = home / "dht.cfg";
              return SUCCESS;
            }),
            SUCCESS);
}

// Each call needs a source folder of its own: files left by an earlier call would go into the new
// torrent as well. The contents are returned in the order of `files`, each generated from its own
// seed, 7 for the first and 8 for the next.
torrent_files make_torrent(const temp_dir& source, const std::vector<std::pair<std::string, size_t>>& files,
                           uint32_t piece_bits) {
  torrent_files made;
  uint64_t seed = 7;
  std::filesystem::create_directories(source / made.title);
  for (const auto& [name, size] : files) {
    made.contents.push_back(random_bytes(size, seed++));
    write_file(source / made.title + "/" + name, made.contents.back());
  }
  made.torrent = source / "set.torrent";
  const auto outcome = run_command({"mktorrent", "-l", std::to_string(piece_bits), "-a",
                                    "http://127.0.0.1:1/announce", "-o", made.torrent, source / made.title});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  return made;
}

uint32_t start_bt_task(const std::string& torrent, const std::vector<uint32_t>& indexes,
                       const std::string& directory) {
  const std::string path = directory + "/";
  uint32_t id = 0;
  EXPECT_EQ(og_create_bt_task(torrent.c_str(), static_cast<uint32_t>(torrent.size()), path.c_str(),
                              static_cast<uint32_t>(path.size()), indexes.data(),
                              static_cast<uint32_t>(indexes.size()), OG_NAMES_BY_DEFAULT, &id),
            SUCCESS);
  // Runs even when the creation failed, then with the id still 0, so one bad torrent can show up
  // as two failures.
  EXPECT_EQ(og_start_task(id), SUCCESS);
  return id;
}

og_task_info task_info_of(uint32_t id) {
  og_task_info info{};
  EXPECT_EQ(og_get_task_info(id, &info), SUCCESS);
  return info;
}

std::unique_ptr<child_process> start_aria2_seeder(const std::string& directory, const std::string& torrent,
                                                  uint16_t port, uint64_t upload_limit) {
  // aria2 seeds on whatever share ratio it reaches and does not hash the files first, so wrong
  // bytes on disk would be sent as they are.
  std::vector<std::string> command{find_program("aria2c"),
                                   "--dir=" + directory,
                                   "--seed-ratio=0.0",
                                   "--bt-seed-unverified=true",
                                   "--check-integrity=false",
                                   "--listen-port=" + std::to_string(port),
                                   "--enable-dht=false",
                                   "--bt-enable-lpd=false",
                                   "--enable-peer-exchange=false",
                                   "--summary-interval=0",
                                   "--quiet=true",
                                   "--bt-tracker-connect-timeout=1",
                                   "--bt-stop-timeout=0"};
  if (upload_limit != 0) command.push_back("--max-overall-upload-limit=" + std::to_string(upload_limit));
  command.push_back(torrent);
  auto seeder = std::make_unique<child_process>(std::move(command));
  EXPECT_TRUE(wait_until_listening(port));
  return seeder;
}

node_peer::node_peer(const std::string& scenario, const temp_dir& folder, const torrent_files& made,
                     const std::vector<std::string>& arguments)
    : port_{free_port()}, log_{folder / (scenario + ".log")} {
  // Pieces run across file borders, so the files are joined in order. With files of 100000 and
  // 150001 bytes in pieces of 32768, piece 3 takes 1696 bytes from the first and 31072 from the
  // second. The contents must therefore stand in the torrent's own file order.
  std::string stream;
  for (const std::string& content : made.contents) stream += content;
  write_file(folder / "stream.bin", stream);
  torrent_parser torrent;
  EXPECT_EQ(tp_parse_seed(made.torrent, {}, torrent), SUCCESS);
  const std::string modules = std::string{NODE_PEERS} + "/../../../.deps/node/node_modules";
  std::vector<std::string> command{find_program("node"),
                                   std::string{NODE_PEERS} + "/bt_peer.js",
                                   scenario,
                                   std::to_string(port_),
                                   folder / "stream.bin",
                                   str2hex(torrent.info_hash),
                                   std::to_string(torrent.piece_length)};
  // A scenario's own arguments follow the five fixed ones, so the script finds them at the same
  // positions each time.
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Started only here, once the stream file is written. As the last member, the process is also
  // destroyed before the log's path.
  process_.emplace(std::move(command),
                   process_options{.environment = {"NODE_PATH=" + modules}, .output_path = log_});
  EXPECT_TRUE(wait_until_listening(port_)) << read_file(log_);
}

bool node_peer::has_said(const std::string& line) const {
  // Searches the whole log for a substring, so a line reported before the call counts, and so does
  // a longer line that contains it.
  return wait_until([&] { return read_file(log_).find(line) != std::string::npos; });
}

}  // namespace dravex::test
