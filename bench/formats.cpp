// The time to parse a torrent of 50,000 files, from its file through the 1024-byte window, and to make the
// host's summary of it.
#include <chrono>
#include <cstdio>
#include <string>

#include "figures.h"
#include "formats/seed_info.h"
#include "formats/torrent_parser.h"
#include "support/files.h"

namespace dravex {
namespace {

constexpr size_t FILE_COUNT = 50'000;
// Only the count of piece hashes depends on this; no file data of such a torrent exists.
constexpr uint64_t PIECE_LENGTH = 256 * 1024;
constexpr int ROUNDS = 5;

// A bencoded string is its length in bytes, a colon and the bytes: "folder 0" becomes "8:folder
// 0".
std::string bstr(std::string_view text) {
  return std::to_string(text.size()) + ':' + std::string{text};
}

// Builds the torrent by hand, with the keys of each dictionary in ascending order, as bencoding
// asks.
std::string large_torrent() {
  std::string files = "l";
  uint64_t total = 0;
  for (size_t i = 0; i < FILE_COUNT; ++i) {
    // Sizes rise from 1,000 bytes by 37 a file, so the last one has 1,850,963.
    const uint64_t size = 1000 + i * 37;
    total += size;
    // Each file's path has two parts, and a folder takes 1,000 files: number 1234 goes into
    // "folder 1".
    files += "d6:lengthi" + std::to_string(size) + "e4:pathl" + bstr("folder " + std::to_string(i / 1000)) +
             bstr("a file with a longer name " + std::to_string(i) + ".bin") + "ee";
  }
  files += 'e';
  // Twenty bytes for each piece, the last partial one counted: 46,299,075,000 bytes make 176,617
  // pieces, so 3,532,340 bytes of filler.
  const std::string pieces(20 * ((total + PIECE_LENGTH - 1) / PIECE_LENGTH), 'h');
  return "d8:announce" + bstr("http://127.0.0.1/announce") + "4:infod5:files" + files + "4:name" +
         bstr("a large torrent") + "12:piece lengthi" + std::to_string(PIECE_LENGTH) + "e6:pieces" +
         bstr(pieces) + "ee";
}

// Takes the fastest round, which other work on the machine disturbed least. The first failing
// round ends the measurement with -1, whatever the earlier ones gave.
template <typename Body>
double best_seconds(Body&& body) {
  double best = 1e9;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (body() != SUCCESS) return -1;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  const test::temp_dir scratch;
  const std::string path = scratch / "large.torrent";
  const std::string text = large_torrent();
  test::write_file(path, text);

  const double parse = best_seconds([&] {
    // Made anew in each round, so its construction and destruction are timed too.
    torrent_parser torrent;
    return tp_parse_seed(path, {.mode = conversion_mode::TO_UTF8}, torrent);
  });
  const double summary = best_seconds([&] {
    torrent_seed_info* info = nullptr;
    const result outcome = tp_get_seed_info(tp_module{}, path, OG_NAMES_IN_UTF8, info);
    // Released inside the timed body and before the outcome is returned, so that no round leaves
    // its summary behind.
    tp_release_seed_info(info);
    return outcome;
  });
  std::printf("torrent of %zu files, %zu bytes: parse %.3f s, host summary %.3f s (best of %d)\n", FILE_COUNT,
              text.size(), parse, summary, ROUNDS);
  bench::report_figure("parsing a torrent of 50,000 files, best of 5", parse, "s");
  bench::report_figure("the host's summary of the same torrent, best of 5", summary, "s");
  return parse >= 0 && summary >= 0 ? 0 : 1;
}
