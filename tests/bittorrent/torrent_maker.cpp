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
    list += "d6:length" + number(size) + "4:pathl" + text(name) + "ee";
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

}  // namespace dravex::test
