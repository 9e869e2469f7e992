#include "formats/torrent_text.h"

#include "support/files.h"

namespace dravex::test {

constexpr uint64_t PIECE_LENGTH = 16384;

std::string bstr(std::string_view text) {
  return std::to_string(text.size()) + ':' + std::string{text};
}

std::string bint(int64_t value) {
  return 'i' + std::to_string(value) + 'e';
}

std::string bdict(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text = "d";
  for (const auto& [key, value] : entries) text += bstr(key) + value;
  return text + 'e';
}

std::string blist(const std::vector<std::string>& elements) {
  std::string text = "l";
  for (const std::string& element : elements) text += element;
  return text + 'e';
}

std::string piece_hashes(uint64_t total_size, uint64_t piece_length) {
  return std::string(20 * ((total_size + piece_length - 1) / piece_length), 'h');
}

std::string file_entry(int64_t length, const std::vector<std::string>& path) {
  std::vector<std::string> elements;
  elements.reserve(path.size());
  for (const std::string& element : path) elements.push_back(bstr(element));
  return bdict({{"length", bint(length)}, {"path", blist(elements)}});
}

std::string torrent_with_files(const std::vector<std::string>& files, uint64_t total_size) {
  return bdict({{"info", bdict({{"files", blist(files)},
                                {"name", bstr("T")},
                                {"piece length", bint(PIECE_LENGTH)},
                                {"pieces", bstr(piece_hashes(total_size, PIECE_LENGTH))}})}});
}

result parse_torrent_text(const std::string& text, torrent_parser& torrent, const torrent_options& options) {
  const temp_dir scratch;
  write_file(scratch / "t.torrent", text);
  return tp_parse_seed(scratch / "t.torrent", options, torrent);
}

}  // namespace dravex::test
