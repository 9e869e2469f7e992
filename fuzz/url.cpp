// URLs as a host, a page or a redirect gives them: the parser, the forms a pipe tries, and local file names.
#include "platform/text/url.h"

#include "fuzz_input.h"
#include "platform/os/path.h"
#include "platform/text/url_file_name.h"
#include "platform/text/vod_url.h"

using namespace dravex;

namespace {

constexpr size_t MAX_CREDENTIAL_LENGTH = 63;

void check_object(const url_object& url) {
  DRAVEX_FUZZ_EXPECT(!has_line_break_or_nul(url.user) && !has_line_break_or_nul(url.password));
  DRAVEX_FUZZ_EXPECT(!has_line_break_or_nul(url.host) && !has_line_break_or_nul(url.full_path));
  DRAVEX_FUZZ_EXPECT(url.path_length <= url.full_path.size());
  DRAVEX_FUZZ_EXPECT(url.file_name_offset + url.file_name_length <= url.full_path.size());
  DRAVEX_FUZZ_EXPECT(url.port != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (const auto url = ka_url_to_object(text)) {
    check_object(*url);
    (void)ka_url_object_to_ref_url(*url);
    // The writer takes the login as it stands, so a caller that parses the text again encodes it first; the
    // encoded login may then pass the parser's limit. A password without a user is not written.
    url_object encoded = *url;
    encoded.user = url_object_encode_ex(url->user);
    encoded.password = url_object_encode_ex(url->password);
    const bool login_fits =
        encoded.user.size() <= MAX_CREDENTIAL_LENGTH && encoded.password.size() <= MAX_CREDENTIAL_LENGTH;
    if (login_fits && (!url->user.empty() || url->password.empty())) {
      const auto again = ka_url_to_object(ka_url_object_to_string(encoded));
      DRAVEX_FUZZ_EXPECT(again && ka_is_url_object_equal(*url, *again));
    }
  }
  if (const auto name = ka_get_file_name_from_url(text)) {
    DRAVEX_FUZZ_EXPECT(name->size() <= 502 && names_an_entry(*name) && ka_is_file_name_valid(*name));
  }
  const std::string valid = ka_get_valid_name(text);
  DRAVEX_FUZZ_EXPECT(names_an_entry(valid));
  (void)url_object_to_noauth_decode_string(text);

  url_form form = url_form::AS_GIVEN;
  while (const auto variant = url_convert_format(text, form))
    DRAVEX_FUZZ_EXPECT(!has_line_break_or_nul(*variant));
  (void)url_object_decode(url_object_encode_ex(text));

  mirvo_vod_url vod;
  (void)ka_parse_mirvo_vod_url(text, vod);
  return 0;
}
