// The fields of a torrent as they were written, gathered in one pass. Only their types are checked here: the
// keys may come in any order, and what a name means is known only once "encoding" has been seen. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/torrent_parser.h"

namespace dravex {

// Longer texts are cut and longer paths lose elements, but only far beyond what fits a name or a path.
struct file_fields {
  uint64_t length = 0;
  std::vector<std::string> path;       // empty for a file that is not selected
  std::vector<std::string> path_utf8;  // empty too when missing or malformed
};

// An optional field of the wrong type counts as missing.
struct torrent_fields {
  std::optional<std::string> encoding;
  std::optional<uint64_t> codepage;
  std::optional<std::string> announce;
  std::vector<std::string> announce_list;
  std::vector<dht_node_address> nodes;

  sha1_digest info_hash{};
  std::optional<std::string> name;
  std::optional<std::string> name_utf8;
  uint64_t piece_length = 0;
  std::optional<std::string> pieces;  // empty unless the options keep them
  uint64_t pieces_size = 0;
  std::optional<uint64_t> length;
  std::optional<std::vector<file_fields>> files;
};

result read_torrent_fields(bencode_parser& source, const torrent_options& options, torrent_fields& fields);

}  // namespace dravex
