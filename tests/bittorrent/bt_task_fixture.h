// What the torrent-task tests share: torrents that mktorrent makes of files in a scratch folder, and tasks
// created, started and read through the engine's exports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dravex/engine.h>

#include "support/child_process.h"
#include "support/files.h"

namespace dravex::test {

struct torrent_files {
  std::string torrent;
  std::string title = "set";
  std::vector<std::string> contents;
};

// The files in source/<title>/ with random contents, and a torrent of them in pieces of 2^piece_bits bytes:
// by default 32 KiB, the smallest that mktorrent makes, so that a unit spans three pieces.
torrent_files make_torrent(const temp_dir& source, const std::vector<std::pair<std::string, size_t>>& files,
                           uint32_t piece_bits = 15);

// A torrent task that saves into `directory` with the files' own names, already started.
uint32_t start_bt_task(const std::string& torrent, const std::vector<uint32_t>& indexes,
                       const std::string& directory);

og_task_info task_info_of(uint32_t id);

// Connect managers take peers besides the origin, and torrent tasks then ask their trackers and the DHT.
// The DHT knows no bootstrap host, so that it stays on this machine, and keeps its node file in a scratch
// folder.
void admit_peers();

// A seeder that has every byte of the torrent's files under the directory and asks nobody else. An upload
// limit in bytes a second paces it, so that a test sees the order in which the engine asks.
std::unique_ptr<child_process> start_aria2_seeder(const std::string& directory, const std::string& torrent,
                                                  uint16_t port, uint64_t upload_limit = 0);

// A peer of tests/support/node/bt_peer.js that plays one scenario over the torrent's files, and what it has
// reported.
class node_peer {
 public:
  node_peer(const std::string& scenario, const temp_dir& folder, const torrent_files& made,
            const std::vector<std::string>& arguments = {});

  [[nodiscard]] uint16_t port() const { return port_; }
  // Waits until the peer has reported the line.
  [[nodiscard]] bool has_said(const std::string& line) const;
  [[nodiscard]] std::string log() const { return read_file(log_); }

 private:
  uint16_t port_;
  std::string log_;
  std::optional<child_process> process_;
};

}  // namespace dravex::test
