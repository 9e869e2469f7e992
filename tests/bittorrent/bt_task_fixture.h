// What the torrent-task tests share: torrents that mktorrent makes of files in a scratch folder, and tasks
// created, started and read through the engine's exports.
#pragma once

#include <cstdint>
#include <memory>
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

// The files in source/<title>/ with random contents, and a torrent of them in 32 KiB pieces, the smallest
// that mktorrent makes, so that a unit spans three pieces.
torrent_files make_torrent(const temp_dir& source, const std::vector<std::pair<std::string, size_t>>& files);

// A torrent task that saves into `directory` with the files' own names, already started.
uint32_t start_bt_task(const std::string& torrent, const std::vector<uint32_t>& indexes,
                       const std::string& directory);

og_task_info task_info_of(uint32_t id);

// A seeder that has every byte of the torrent's files under the directory and asks nobody else. An upload
// limit in bytes a second paces it, so that a test sees the order in which the engine asks.
std::unique_ptr<child_process> start_aria2_seeder(const std::string& directory, const std::string& torrent,
                                                  uint16_t port, uint64_t upload_limit = 0);

}  // namespace dravex::test
