#include "bittorrent/torrent_maker.h"

#include <string_view>

#include "platform/bytes.h"
#include "support/files.h"

namespace dravex::test {
namespace {

std::string text(std::string_view value) {
  return std::to_string(value.size()) + ":" + std::string{value};
}

std::string number(uint64_t value) {
  return "i" + std::to_string(value) + "e";
}

std::string path_of(std::string_view name) {
  return "4:pathl" + text(name) + "e";
}

}  // namespace

made_torrent make_test_torrent(const std::vector<std::pair<std::string, size_t>>& files, uint64_t seed,
                               const std::vector<std::string>& trackers) {
  made_torrent made;
  std::string stream;
  std::string list;
  for (const auto& [name, size] : files) {
    made.names.push_back(name);
    made.contents.push_back(random_bytes(size, seed++));
    stream += made.contents.back();
    list += "d6:length" + number(size) + path_of(name) + "e";
  }
  std::string pieces;
  for (size_t at = 0; at < stream.size(); at += TEST_PIECE_LENGTH) {
    const sha1_digest digest = sha1_of(bytes_of(std::string_view{stream}.substr(at, TEST_PIECE_LENGTH)));
    pieces.append(digest.begin(), digest.end());
  }
  const std::string tail = "12:piece length" + number(TEST_PIECE_LENGTH) + "6:pieces" + text(pieces) + "e";
  if (files.size() == 1) {
    made.info = "d6:length" + number(files[0].second) + "4:name" + text(files[0].first) + tail;
  } else {
    made.title = "set";
    made.info = "d5:filesl" + list + "e4:name" + text(made.title) + tail;
  }
  made.info_hash = sha1_of(bytes_of(made.info));
  std::string head = "d";
  if (!trackers.empty()) head += "8:announce" + text(trackers[0]);
  made.torrent = head + "4:info" + made.info + "e";
  return made;
}

std::string declared_utf8(const made_torrent& made, const std::vector<std::string>& twinned) {
  std::string torrent = made.torrent;
  const std::string title = "4:name" + text(made.title);
  if (const size_t at = torrent.find(title); at != std::string::npos)
    torrent.insert(at + title.size(), "10:name.utf-8" + text(made.title));
  for (const std::string& name : twinned) {
    const size_t at = torrent.find(path_of(name));
    if (at != std::string::npos)
      torrent.insert(at + path_of(name).size(), "10:path.utf-8l" + text(name) + "e");
  }
  return "d8:encoding5:UTF-8" + torrent.substr(1);
}

}  // namespace dravex::test
