// What the rest of the engine asks of a parsed torrent. Each query only reads the record, so the core and the
// manager may ask their own torrents at once; what a query gives out by view lives as long as the record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/torrent_parser.h"

namespace dravex {

[[nodiscard]] inline std::string_view tp_get_seed_title_name(const torrent_parser& torrent) {
  return torrent.title;
}
[[nodiscard]] inline uint32_t tp_get_seed_file_num(const torrent_parser& torrent) {
  return static_cast<uint32_t>(torrent.files.size());
}
[[nodiscard]] inline const sha1_digest& tp_get_file_info_hash(const torrent_parser& torrent) {
  return torrent.info_hash;
}
[[nodiscard]] inline uint64_t tp_get_file_total_size(const torrent_parser& torrent) {
  return torrent.total_size;
}
[[nodiscard]] inline uint32_t tp_get_piece_size(const torrent_parser& torrent) {
  return torrent.piece_length;
}
// Empty unless the options kept them: 20 bytes for each piece.
[[nodiscard]] std::span<const uint8_t> tp_get_piece_hash(const torrent_parser& torrent);
[[nodiscard]] inline const std::vector<std::string>& tp_get_tracker_url(const torrent_parser& torrent) {
  return torrent.tracker_urls;
}
[[nodiscard]] inline const std::vector<dht_node_address>& tp_get_dht_node_list(
    const torrent_parser& torrent) {
  return torrent.dht_nodes;
}
[[nodiscard]] inline bool tp_has_dir(const torrent_parser& torrent) {
  return torrent.is_multi_file;
}

[[nodiscard]] uint32_t tp_get_piece_num(const torrent_parser& torrent);

// The character set that the title and the names are in.
[[nodiscard]] torrent_encoding tp_get_switch_encoding_mode(const torrent_parser& torrent);

// Each query below answers ZO_INVALID_FILE_INDEX for an index beyond the files. Those that need the name
// answer BT_ERR_FILE_NOT_SELECTED for a file that has none.

// A file that is not selected is given out too, for its offset and size.
result tp_get_file_info(const torrent_parser& torrent, uint32_t index, const torrent_file*& file);
result tp_get_file_name_ptr(const torrent_parser& torrent, uint32_t index, std::string_view& name);
result tp_get_sub_file_size(const torrent_parser& torrent, uint32_t index, uint64_t& size);

// For buffers of a given capacity, which must exceed the text's length: a text is written with a NUL after
// it. Each length holds the capacity on entry and the text's length on return. After BUFFER_OVERFLOW the
// outputs are as they were, except where said.

result tp_get_file_name(const torrent_parser& torrent, uint32_t index, char* name, uint32_t& name_length);

// The relative path and the name as one text.
result tp_get_file_info_detail(const torrent_parser& torrent, uint32_t index, char* path_and_name,
                               uint32_t& length, uint64_t& size);

// After BUFFER_OVERFLOW both lengths hold the capacities that are needed.
result tp_get_file_path_and_name(const torrent_parser& torrent, uint32_t index, char* path,
                                 uint32_t& path_length, char* name, uint32_t& name_length);

}  // namespace dravex
