// A "magnet:?" link as the host hands it over. One that is taken names at most one tracker for each of its
// parts, and the file in which its task then looks for the torrent stays a single name in the save path.
#include <algorithm>

#include "bittorrent/bt_magnet_link.h"
#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view link = fuzz::text_of(data, size);
  magnet_link parsed;
  if (parse_magnet_link(link, parsed) != SUCCESS) return 0;
  DRAVEX_FUZZ_EXPECT(parsed.trackers.size() <= static_cast<size_t>(std::ranges::count(link, '&')) + 1);
  for (const std::string& tracker : parsed.trackers) DRAVEX_FUZZ_EXPECT(tracker.size() <= size);
  const std::string name = magnet_torrent_name(parsed.info_hash);
  DRAVEX_FUZZ_EXPECT(name.size() == 48 && name.find_first_of("/\\") == std::string::npos);
  return 0;
}
