// ed2k links as a user pastes them. The name that one yields is a valid name of the save directory.
#include "formats/ed2k_link.h"

#include "fuzz_input.h"
#include "platform/os/path.h"
#include "platform/text/url_file_name.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto link = emule_extract_ed2k_link(fuzz::text_of(data, size));
  if (!link) return 0;
  DRAVEX_FUZZ_EXPECT(names_an_entry(link->file_name) && ka_is_file_name_valid(link->file_name));
  (void)emule_create_ed2k_link(link->file_name, link->file_size, link->file_hash, 256);
  return 0;
}
