// eMule tag lists as peers and servers send them. A list that reads writes back to bytes that read the same.
#include "formats/emule_tag.h"

#include "fuzz_input.h"

using namespace dravex;

namespace {

bool same_tags(const emule_tag_list& a, const emule_tag_list& b) {
  if (a.count() != b.count()) return false;
  for (const auto& [name, tag] : a) {
    const emule_tag* other = b.get(name);
    if (other == nullptr || other->type != tag.type || other->number != tag.number ||
        other->text != tag.text) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in{fuzz::bytes_of(data, size)};
  emule_tag_list list;
  if (emule_tag_list_from_buffer(in, list) != SUCCESS) return 0;

  byte_writer out;
  if (emule_tag_list_to_buffer(list, out) != SUCCESS) return 0;
  DRAVEX_FUZZ_EXPECT(out.size() == list.size() || list.empty());
  byte_reader again{out.written()};
  emule_tag_list reread;
  DRAVEX_FUZZ_EXPECT(emule_tag_list_from_buffer(again, reread) == SUCCESS && again.remaining() == 0);
  DRAVEX_FUZZ_EXPECT(same_tags(list, reread));
  return 0;
}
