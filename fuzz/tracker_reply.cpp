// Answers of BitTorrent HTTP trackers, as the tracker client reads their peers.
#include "fuzz_input.h"
#include "services/res_query/bt_tracker.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t peers = 0;
  const result outcome =
      read_bt_tracker_reply(fuzz::text_of(data, size), [&](uint32_t, uint16_t) { ++peers; });
  DRAVEX_FUZZ_EXPECT(outcome == SUCCESS || peers == 0);
  return 0;
}
