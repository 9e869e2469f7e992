// The builder of HTTP requests. No text that goes in can add a line to what comes out. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/text/url.h"

namespace dravex {

struct http_request_range {
  uint64_t start = 0;
  std::optional<uint64_t> end;  // exclusive; nothing reaches to the file's end
};

// What only the request of a small job carries.
struct http_job_options {
  uint64_t post_content_length = 0;  // other than 0 makes it a POST
  bool accept_gzip = false;
  bool send_gzip = false;
  std::string os_name;
};

struct http_request {
  std::string_view path;  // with its query
  std::string_view referrer;
  std::string_view cookie;
  std::optional<http_request_range> range;
  std::optional<std::string_view> proxy_token;  // present, if empty, on a connection to the proxy
  std::string_view browser_version;
  std::optional<http_job_options> job;
};

// Writes the request up to its blank line, for the URL's host and with its login. There is no TLS, so a
// request for an https URL carries neither login nor cookie.
result http_create_request(const url_object& url, const http_request& request, std::string& text);

// Percent-encodes the bytes that would end a word of a request: controls and blanks.
[[nodiscard]] std::string http_escape_word(std::string_view text);

}  // namespace dravex
