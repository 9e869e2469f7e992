// Node files as a disk may hold them, also cut short or overwritten by a shorter save. What reads writes back
// to a file that reads the same.
#include "services/dht/node_file.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  const dk_kind kind = (fuzz::take_selector(input) & 1) != 0 ? dk_kind::KAD : dk_kind::DHT;
  const node_file file = read_node_file(input, kind);
  if (file.own_id.empty()) return 0;
  const node_file again = read_node_file(write_node_file(kind, file), kind);
  DRAVEX_FUZZ_EXPECT(again.own_id == file.own_id && again.entries.size() == file.entries.size());
  return 0;
}
