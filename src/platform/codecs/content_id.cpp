// The cid, gcid and bcid of a file's content.
#include "platform/codecs/content_id.h"

#include "platform/codecs/base_n.h"

namespace dravex {

result ka_string_to_cid(std::string_view text, content_id& cid) {
  constexpr size_t DIGITS = 2 * CID_SIZE;
  if (text.size() < DIGITS) return FAILURE;
  DRAVEX_TRY(ka_decode_base16(text.substr(0, DIGITS), cid));
  return ka_is_cid_valid(cid) ? SUCCESS : CID_IS_ZERO;
}

}  // namespace dravex
