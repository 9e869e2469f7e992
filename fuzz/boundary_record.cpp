// The record beside a torrent's piece-boundary file, which may be damaged or planted. What it yields must
// hold together and read back the same.
#include "bittorrent/bt_boundary_record.h"
#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto record = decode_boundary_record(fuzz::bytes_of(data, size));
  if (!record) return 0;
  for (const boundary_slot& slot : record->slots) {
    DRAVEX_FUZZ_EXPECT(slot.slot < record->slot_count && boundary_slot_of(*record, slot.unit) == slot.slot);
  }
  const auto again = decode_boundary_record(encode_boundary_record(*record));
  DRAVEX_FUZZ_EXPECT(again.has_value());
  DRAVEX_FUZZ_EXPECT(again->boundary == record->boundary && again->valid == record->valid);
  DRAVEX_FUZZ_EXPECT(again->slots == record->slots && again->slot_count == record->slot_count);
  return 0;
}
