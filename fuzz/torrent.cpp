// Torrent files from strangers, read from memory and through the file window, with each way of naming
// files. In one that parses no name climbs out of the save directory, the files lie end to end, and every
// piece has its hash.
#include <algorithm>
#include <string>

#include "formats/bencode_parser.h"
#include "formats/seed_info.h"
#include "formats/torrent_parser.h"
#include "formats/torrent_queries.h"
#include "fuzz_input.h"
#include "platform/text/strings.h"
#include "scratch_files.h"

using namespace dravex;

namespace {

// The file layer reads '\' as '/'.
bool climbs(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return std::ranges::any_of(ka_divide_str(path, '/'), [](std::string_view part) { return part == ".."; });
}

void check(const torrent_parser& torrent, const torrent_options& options) {
  DRAVEX_FUZZ_EXPECT(!torrent.title.empty() && !climbs(torrent.title));
  uint64_t offset = 0;
  for (const torrent_file& file : torrent.files) {
    DRAVEX_FUZZ_EXPECT(!climbs(file.path) && !climbs(file.name) && file.name.size() <= 502);
    DRAVEX_FUZZ_EXPECT(file.offset == offset);
    offset += file.size;
  }
  DRAVEX_FUZZ_EXPECT(torrent.total_size == offset);
  DRAVEX_FUZZ_EXPECT(torrent.piece_length != 0);
  if (options.keep_piece_hashes) {
    DRAVEX_FUZZ_EXPECT(torrent.piece_hashes.size() / sizeof(sha1_digest) >= tp_get_piece_num(torrent));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::bytes_of(data, size);
  const uint8_t selector = fuzz::take_selector(input);
  const uint32_t mode = selector % (OG_NAMES_BY_DEFAULT + 1);
  const bool through_file = (selector & 0x80) != 0;

  set<uint32_t> some_files;
  for (const uint32_t index : {0U, 2U}) ignore_result(set_insert_node(some_files, index));
  torrent_options options{.selected_files = (selector & 0x40) != 0 ? &some_files : nullptr};
  if (tp_resolve_mode(core_tp_module(), mode, options.mode) != SUCCESS) return 0;

  static fuzz::memory_file file;
  const std::string path = file.hold(input.data(), input.size());
  torrent_parser torrent;
  if (through_file) {
    if (tp_parse_seed(path, options, torrent) == SUCCESS) check(torrent, options);
    torrent_seed_info* info = nullptr;
    if (tp_get_seed_info(core_tp_module(), path, mode, info) == SUCCESS) tp_release_seed_info(info);
  } else {
    bencode_parser source;
    const std::string_view text = fuzz::text_of(input.data(), input.size());
    if (source.open_text(text) == SUCCESS && tp_parse_seed(source, options, torrent) == SUCCESS) {
      check(torrent, options);
    }
  }
  return 0;
}
