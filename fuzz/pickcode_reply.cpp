// Replies of the file-sharing service, which come over plain HTTP. The first byte picks the folder or the
// file reply and the CDN line; whatever the rest holds, no name or path leaves the task's folder.
#include <algorithm>
#include <string>

#include "control/pickcode_task/pickcode_parser.h"
#include "fuzz_input.h"
#include "platform/text/strings.h"

using namespace dravex;

namespace {

bool stays_inside(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return !path.starts_with('/') && path.find('\0') == std::string::npos &&
         std::ranges::none_of(ka_divide_str(path, '/'), [](std::string_view part) { return part == ".."; });
}

bool is_one_part(const std::string& name) {
  return is_usable_name(name) && name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::bytes_of(data, size);
  const uint8_t selector = fuzz::take_selector(input);
  const std::string_view body = fuzz::text_of(input.data(), input.size());

  if ((selector & 1) != 0) {
    pickcode_item item{.kind = item_kind::FOLDER, .pick_code = "code"};
    if (pickcode_parser_dir(item, body) != SUCCESS) return 0;
    // A folder whose name is blank is taken with no name at all.
    DRAVEX_FUZZ_EXPECT(item.name.empty() || is_one_part(item.name));
    for (const pickcode_folder_entry& entry : item.entries) {
      if (entry.error != SUCCESS) continue;
      DRAVEX_FUZZ_EXPECT(stays_inside(entry.relative_path) &&
                         entry.relative_path.size() <= FOLDER_PATH_LIMIT);
    }
  } else {
    pickcode_item item{.pick_code = "code"};
    const auto line = static_cast<cdn_line>(selector / 2 % 6);
    if (pickcode_parser_file(item, body, line) != SUCCESS) return 0;
    DRAVEX_FUZZ_EXPECT(is_one_part(item.name) && item.pick_code.find_first_of("/\\") == std::string::npos);
  }
  return 0;
}
