// A server's response header, and where its Location leads from the URL that was asked for.
#include "fuzz_input.h"
#include "platform/text/gateway_page.h"
#include "transfer/http_data_pipe/http_location.h"
#include "transfer/http_data_pipe/http_response_header.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw = fuzz::text_of(data, size);
  http_response_header header;
  if (http_parse_header(raw, header) == SUCCESS) {
    DRAVEX_FUZZ_EXPECT(header.body_start <= raw.size());
    if (header.content_range && header.content_range->last < header.content_range->first) {
      DRAVEX_FUZZ_EXPECT(header.has_unusable_framing);
    }
    static const url_object base = *ka_url_to_object("http://user:secret@files.example/dir/name.bin?x=1");
    if (const auto target = http_resolve_location(base, header.location)) {
      DRAVEX_FUZZ_EXPECT(!has_line_break_or_nul(target->host) && !has_line_break_or_nul(target->full_path));
    }
  }
  (void)is_cmwap_prompt_page(raw);

  std::string incomplete{raw};
  http_header_discard_excrescent(incomplete);
  DRAVEX_FUZZ_EXPECT(incomplete.size() <= raw.size());
  return 0;
}
