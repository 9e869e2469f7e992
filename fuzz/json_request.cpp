// Requests to the JSON command interface, read as it reads them: two rounds of percent-decoding, the parse,
// the member that names the command, and its positional arguments of each type, then a reply written into a
// buffer of the size that the first byte gives. The handlers themselves act on the task list, which is no
// reader, and are left out.
#include <string>
#include <vector>

#include "control/json/json_value.h"
#include "fuzz_input.h"
#include "platform/text/url_coding.h"

using namespace dravex;

namespace {

constexpr size_t ARGUMENTS_READ = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::bytes_of(data, size);
  const uint8_t room = fuzz::take_selector(input);
  const std::string decoded =
      url_object_decode_ex(url_object_decode_ex(fuzz::text_of(input.data(), input.size())));
  json_value parsed;
  if (mc_json_parse(decoded, parsed) != SUCCESS) return 0;
  std::string_view key;
  json_object* args = nullptr;
  if (mc_json_obj_get_head_key_and_value(parsed.get(), key, args) != SUCCESS) return 0;

  const size_t count = array_size(args);
  for (size_t index = 0; index < ARGUMENTS_READ; ++index) {
    (void)array_item(args, index);
    (void)int_item(args, index);
    if (text_item(args, index)) DRAVEX_FUZZ_EXPECT(index < count);
  }
  std::vector<char> reply(room);
  uint32_t length = room;
  if (mc_return_json_obj(args, reply, length) == SUCCESS) {
    DRAVEX_FUZZ_EXPECT(length <= reply.size());
  }
  return 0;
}
