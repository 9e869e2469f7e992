// The reading of a magnet link's info hash and trackers.
#include "bittorrent/bt_magnet_link.h"

#include "platform/codecs/base_n.h"
#include "platform/codecs/hex.h"
#include "platform/text/url_coding.h"

namespace dravex {
namespace {

constexpr std::string_view SCHEME = "magnet:?";
constexpr std::string_view HASH_PREFIX = "urn:btih:";
// Both lengths spell the 160 bits of a SHA-1 digest: 32 digits of 5 bits or 40 of 4.
constexpr size_t BASE32_HASH_LENGTH = 32;
constexpr size_t HEX_HASH_LENGTH = 40;

result read_hash(std::string_view value, sha1_digest& info_hash) {
  const size_t at = value.find(HASH_PREFIX);
  if (at == std::string_view::npos) return BT_ERR_NOT_A_MAGNET_LINK;
  const std::string_view digits = value.substr(at + HASH_PREFIX.size());
  if (digits.size() == BASE32_HASH_LENGTH) {
    return ka_decode_base32(digits, info_hash) == SUCCESS ? SUCCESS : BT_ERR_NOT_A_MAGNET_LINK;
  }
  if (digits.size() == HEX_HASH_LENGTH) {
    return ka_decode_base16(digits, info_hash) == SUCCESS ? SUCCESS : BT_ERR_NOT_A_MAGNET_LINK;
  }
  // The digest stays as it was, so a hash read from an earlier "xt" part survives.
  return SUCCESS;
}

}  // namespace

// Parts are read from left to right into a local link, and the caller's is replaced only on
// success. A later usable "xt" overwrites an earlier one, while trackers add up in link order,
// duplicates included.
result parse_magnet_link(std::string_view link, magnet_link& parsed) {
  if (!link.starts_with(SCHEME)) return BT_ERR_NOT_A_MAGNET_LINK;
  magnet_link result_link;
  std::string_view rest = link.substr(SCHEME.size());
  while (!rest.empty()) {
    const size_t end = rest.find('&');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (part.empty()) continue;
    // Split at the first '=', so a value may hold more of them.
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) return BT_ERR_NOT_A_MAGNET_LINK;
    const std::string_view value = part.substr(equals + 1);
    // Only the start of the key is compared, so numbered keys such as "xt.1" and "tr.2" count too.
    if (part.starts_with("xt")) {
      DRAVEX_TRY(read_hash(value, result_link.info_hash));
    } else if (part.starts_with("tr")) {
      // The full decoding: a tracker's "%3A" and "%2F" must become ':' and '/'.
      result_link.trackers.push_back(url_object_decode_ex(value));
    }
  }
  parsed = std::move(result_link);
  return SUCCESS;
}

std::string magnet_torrent_name(const sha1_digest& info_hash) {
  // Built from the digest, so the base32 and hexadecimal links of one torrent give the same name.
  return str2hex(info_hash) + ".torrent";
}

}  // namespace dravex
