// Bencoded texts written by hand, for torrents that no tool would make.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/torrent_parser.h"

namespace dravex::test {

[[nodiscard]] std::string bstr(std::string_view text);
[[nodiscard]] std::string bint(int64_t value);
// The entries stand in the order given, which need not be sorted.
[[nodiscard]] std::string bdict(const std::vector<std::pair<std::string, std::string>>& entries);
[[nodiscard]] std::string blist(const std::vector<std::string>& elements);

// The value of "pieces" for a torrent of that size.
[[nodiscard]] std::string piece_hashes(uint64_t total_size, uint64_t piece_length);

// A multi-file torrent under the title "T" with the given file dictionaries.
[[nodiscard]] std::string torrent_with_files(const std::vector<std::string>& files, uint64_t total_size = 1);

// A file dictionary.
[[nodiscard]] std::string file_entry(int64_t length, const std::vector<std::string>& path);

// Parses the text from a file of its own.
result parse_torrent_text(const std::string& text, torrent_parser& torrent,
                          const torrent_options& options = {});

}  // namespace dravex::test
