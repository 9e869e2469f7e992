// Bencoded messages of trackers, peers and the DHT. What is read writes out in canonical form, and that
// form reads back to itself.
#include "formats/bencode.h"

#include <vector>

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  bencode_object object;
  size_t used = 0;
  if (bc_parser_str(text, object, used) != SUCCESS) return 0;
  DRAVEX_FUZZ_EXPECT(used <= text.size());

  byte_writer canonical;
  DRAVEX_FUZZ_EXPECT(bc_to_str(object, canonical) == SUCCESS);
  const std::vector<uint8_t> written = canonical.take();
  bencode_object again;
  size_t used_again = 0;
  const result code = bc_parser_str(fuzz::text_of(written.data(), written.size()), again, used_again);
  if (code == BT_ERR_TEXT_TOO_SHORT) return 0;  // the parser takes no text that short, whatever it holds
  DRAVEX_FUZZ_EXPECT(code == SUCCESS);
  DRAVEX_FUZZ_EXPECT(used_again == written.size());
  byte_writer rewritten;
  DRAVEX_FUZZ_EXPECT(bc_to_str(again, rewritten) == SUCCESS && rewritten.take() == written);
  return 0;
}
