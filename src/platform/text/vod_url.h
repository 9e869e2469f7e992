// URLs of the video-on-demand service: http://host/field/gcid/cid/size/.../name. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

struct mirvo_vod_url {
  content_id gcid{};
  content_id cid{};
  uint64_t file_size = 0;
  std::string file_name;
};

// FAILURE for any other form, CID_IS_ZERO when one of the identifiers is.
result ka_parse_mirvo_vod_url(std::string_view text, mirvo_vod_url& url);

}  // namespace dravex
