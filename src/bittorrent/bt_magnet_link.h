// A "magnet:?" link: the info hash of its "xt" part and the trackers of its "tr" parts. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/sha1.h"
#include "platform/result.h"

namespace dravex {

struct magnet_link {
  sha1_digest info_hash{};  // all zero when no "xt" part has a usable value
  std::vector<std::string> trackers;
};

// BT_ERR_NOT_A_MAGNET_LINK for another scheme, a part without '=' or an "xt" that names no info hash. An
// "xt" value of a length other than 32 (base32) or 40 (hexadecimal) digits is passed over.
result parse_magnet_link(std::string_view link, magnet_link& parsed);

// "<40 uppercase hexadecimal digits>.torrent", where the task looks for its torrent.
[[nodiscard]] std::string magnet_torrent_name(const sha1_digest& info_hash);

}  // namespace dravex
