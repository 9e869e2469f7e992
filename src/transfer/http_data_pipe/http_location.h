// Where a redirect leads, by the reference resolution of RFC 3986. Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/text/url.h"

namespace dravex {

// The base is the URL that was just requested; its login stays with a location that names no server.
// Nothing for a location that is no usable http, https or ftp URL.
[[nodiscard]] std::optional<url_object> http_resolve_location(const url_object& base,
                                                              std::string_view location);

}  // namespace dravex
