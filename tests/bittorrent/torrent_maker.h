// Torrents made in the test itself, for tests that need their metadata and info hash at hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/codecs/sha1.h"

namespace dravex::test {

inline constexpr uint32_t TEST_PIECE_LENGTH = 16384;

struct made_torrent {
  std::string title;               // the folder of a torrent of several files
  std::vector<std::string> names;  // of its files, in torrent order
  std::vector<std::string> contents;
  std::string info;  // the bencoded "info" dictionary: the metadata
  sha1_digest info_hash{};
  std::string torrent;
};

// One file when there is one, else a folder "set" of them; random contents of those sizes, in 16 KiB pieces.
made_torrent make_test_torrent(const std::vector<std::pair<std::string, size_t>>& files, uint64_t seed,
                               const std::vector<std::string>& trackers = {"http://127.0.0.1:1/announce"});

// The same torrent of several files declared UTF-8, with a "name.utf-8" twin of its title and a "path.utf-8"
// twin beside the path of each file named.
std::string declared_utf8(const made_torrent& made, const std::vector<std::string>& twinned);

}  // namespace dravex::test
