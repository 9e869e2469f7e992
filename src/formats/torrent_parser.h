// Reads a torrent file into its title, files, pieces and trackers. Any thread: nothing is shared.
//
// Torrents come from strangers. In one that parses, no name leads out of the save directory, no sum
// overflows, and every piece has its hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <dravex/formats.h>

#include "platform/codecs/sha1.h"
#include "platform/containers/containers.h"
#include "platform/result.h"

namespace dravex {

class bencode_parser;

enum class torrent_encoding : uint32_t {
  GBK = OG_TORRENT_GBK,
  UTF8 = OG_TORRENT_UTF8,
  BIG5 = OG_TORRENT_BIG5
};

// A host's "default" is resolved before it gets here (tp_resolve_mode in seed_info.h).
enum class conversion_mode : uint32_t {
  AS_WRITTEN = OG_NAMES_AS_WRITTEN,
  TO_GBK = OG_NAMES_IN_GBK,
  TO_UTF8 = OG_NAMES_IN_UTF8,
  TO_BIG5 = OG_NAMES_IN_BIG5,
  UTF8_FIELDS = OG_NAMES_FROM_UTF8_FIELDS,
};

struct torrent_options {
  conversion_mode mode = conversion_mode::TO_GBK;
  const set<uint32_t>* selected_files = nullptr;  // the indexes that get names; null for all
  bool keep_piece_hashes = true;
  // A file whose name the mode cannot hold gets none, as one that is not selected, instead of failing the
  // torrent: for the names of files that are only looked at, never written.
  bool only_names_the_mode_holds = false;
};

struct torrent_file {
  std::string name;  // at most 502 bytes; empty for a file that is not selected
  std::string path;  // from the title on, ending in '/'; empty in a single-file torrent
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct dht_node_address {
  uint32_t address = 0;  // in network byte order
  uint16_t port = 0;     // in host byte order
};

struct torrent_parser {
  std::string title;  // at most 502 bytes
  uint64_t total_size = 0;
  uint32_t seed_size = 0;  // of the torrent file itself
  sha1_digest info_hash{};
  std::vector<torrent_file> files;
  torrent_encoding source_encoding = torrent_encoding::GBK;
  conversion_mode mode = conversion_mode::TO_GBK;  // that the title and the names were made by
  uint32_t piece_length = 0;
  std::string piece_hashes;  // 20 bytes for each piece, when kept
  std::vector<std::string> tracker_urls;
  std::vector<dht_node_address> dht_nodes;
  bool is_multi_file = false;
};

// A failure leaves the torrent as it was. torrent_queries.h reads it.
result tp_parse_seed(std::string_view path, const torrent_options& options, torrent_parser& torrent);
result tp_parse_seed(bencode_parser& source, const torrent_options& options, torrent_parser& torrent);

}  // namespace dravex
