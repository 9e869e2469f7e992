// The file from which a download resumes, which may be damaged or planted. What it yields must be writable
// and read back the same.
#include "core/data_manager/cfg_file.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto record = decode_cfg(fuzz::bytes_of(data, size));
  if (!record) return 0;
  const auto again = decode_cfg(encode_cfg(*record));
  DRAVEX_FUZZ_EXPECT(again.has_value());
  DRAVEX_FUZZ_EXPECT(again->file_size == record->file_size && again->name == record->name);
  DRAVEX_FUZZ_EXPECT(again->written == record->written && again->check_bitmap == record->check_bitmap);
  DRAVEX_FUZZ_EXPECT(again->block_index == record->block_index);
  return 0;
}
