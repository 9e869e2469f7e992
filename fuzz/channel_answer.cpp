// The body with which the high-speed channel's server answers a request for permission. An answer that is
// whole has every value, and one that is not carries no sizes.
#include "fuzz_input.h"
#include "services/high_speed_channel/hsc.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto answer = read_channel_answer(fuzz::text_of(data, size));
  if (!answer) return 0;
  DRAVEX_FUZZ_EXPECT(!answer->whole || answer->channel_type.has_value());
  DRAVEX_FUZZ_EXPECT(answer->whole ||
                     (answer->solidified_size == 0 && answer->extra_size == 0 && answer->needed_size == 0));
  return 0;
}
