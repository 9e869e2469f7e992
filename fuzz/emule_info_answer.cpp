// The eMule hub's answer to a file-information query. The part hashes of an answer that is read lie inside
// the answer's own bytes, and an answer without a record carries no hashes.
#include "emule/emule_info_query.h"
#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes = fuzz::bytes_of(data, size);
  const auto answer = emule_extract_query_emule_info_resp_cmd(bytes);
  if (!answer) return 0;
  DRAVEX_FUZZ_EXPECT(answer->has_record || answer->part_hashes.empty());
  if (!answer->part_hashes.empty()) {
    DRAVEX_FUZZ_EXPECT(answer->part_hashes.data() >= bytes.data() &&
                       answer->part_hashes.data() + answer->part_hashes.size() <=
                           bytes.data() + bytes.size());
  }
  return 0;
}
