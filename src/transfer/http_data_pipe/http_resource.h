// One HTTP server of a file, with what its responses have taught us. There is no TLS: an https URL is a
// plain server whose default port is 443. Core thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/url.h"
#include "transfer/server_pipe/server_pipe.h"

namespace dravex {

// Empty texts are absent ones.
struct http_resource : server_resource {
  http_resource() : server_resource{resource_type::http} {}

  url_object url;
  std::string referrer;
  std::string cookie;  // goes with the redirects, also to other hosts: download servers rely on that

  std::optional<url_object> redirect_url;  // the latest target; each pipe follows a copy of its own
  std::string server_file_name;
  uint64_t file_size = 0;  // as a response gave it and the task took it
  bool supports_range = true;
  bool keep_alive = true;
  bool gzip = false;  // the bodies are compressed, and are handed on that way
};

// HTTP_ERR_INVALID_URL unless it is an http or https URL. A referrer that is no URL, or one of the service's
// own pages, is dropped.
result http_resource_create(std::string_view url, std::string_view referrer, bool is_origin,
                            std::unique_ptr<http_resource>& created);

// Takes a text that begins with "Cookie:". The cookie of an https URL is not kept, so that no redirect can
// draw it out in the clear.
void http_resource_set_cookies(http_resource& server, std::string_view text);

// A valid name from the server or the URL. With `allow_default` any name of theirs will do, even the host's.
[[nodiscard]] std::optional<std::string> http_resource_get_file_name(const http_resource& server,
                                                                     bool allow_default);

}  // namespace dravex
