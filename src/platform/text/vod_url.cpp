// URLs of the video-on-demand service.
#include "platform/text/vod_url.h"

#include <optional>

#include "platform/codecs/hex.h"
#include "platform/os/path.h"
#include "platform/text/charset.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

constexpr std::string_view PREFIX = "http://";
constexpr size_t MAX_UNUSED_FIELD_LENGTH = 259;
constexpr size_t MAX_HEX_FIELD_LENGTH = 40;

// Takes the text before the next '/' off the front, and that '/'.
std::optional<std::string_view> take_field(std::string_view& rest, size_t max_length) {
  const size_t slash = rest.find('/');
  if (slash > max_length) return std::nullopt;
  const std::string_view field = rest.substr(0, slash);
  rest.remove_prefix(slash + 1);
  return field;
}

result take_id(std::string_view& rest, content_id& id) {
  return ka_string_to_cid(take_field(rest, MAX_HEX_FIELD_LENGTH).value_or(""), id);
}

}  // namespace

result ka_parse_mirvo_vod_url(std::string_view text, mirvo_vod_url& url) {
  if (!text.starts_with(PREFIX)) return FAILURE;
  text.remove_prefix(PREFIX.size());
  if (!take_field(text, MAX_HOST_LENGTH) || !take_field(text, MAX_UNUSED_FIELD_LENGTH)) return FAILURE;
  DRAVEX_TRY(take_id(text, url.gcid));
  DRAVEX_TRY(take_id(text, url.cid));

  const auto size = take_field(text, MAX_HEX_FIELD_LENGTH);
  if (!size) return FAILURE;
  url.file_size = 0;
  for (const char digit : *size) {
    if (!is_hex_digit(digit)) break;
    url.file_size = url.file_size * HEX_DIGITS.size() + ka_hex_2_int(digit);
  }

  url.file_name = cut_utf8(text.substr(text.rfind('/') + 1), MAX_FILE_NAME_LENGTH);
  return url.file_name.empty() ? FAILURE : SUCCESS;
}

}  // namespace dravex
