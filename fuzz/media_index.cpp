// Heads of media files as a player's download brings them: each index parser reads the same bytes, and the
// units it adds stay inside the file.
#include "fuzz_input.h"
#include "vod/index_parser.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::bytes_of(data, size);
  const uint64_t high = fuzz::take_selector(input);
  const uint64_t file_size = high << 16U | uint64_t{fuzz::take_selector(input)} << 8U;
  for (const media_type type : {media_type::REALMEDIA, media_type::ASF, media_type::FLV}) {
    range_list index;
    uint32_t rate = 0;
    ignore_result(
        ip_get_index_range_list_by_file_head(input, file_size, static_cast<uint32_t>(type), index, rate));
    for (const range run : index) DRAVEX_FUZZ_EXPECT(run.end() <= compute_unit_num(file_size));
  }
  return 0;
}
