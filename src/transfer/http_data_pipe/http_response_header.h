// The parser of HTTP response headers. Pure functions over bytes. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t MAX_HTTP_HEADER_SIZE = 2047;

enum http_status : uint32_t {
  HTTP_CONTINUE = 100,
  HTTP_SWITCHING_PROTOCOLS = 101,
  HTTP_OK = 200,
  HTTP_PARTIAL_CONTENT = 206,
  HTTP_MOVED_PERMANENTLY = 301,
  HTTP_FOUND = 302,
  HTTP_SEE_OTHER = 303,
  HTTP_NOT_MODIFIED = 304,
  HTTP_TEMPORARY_REDIRECT = 307,
  HTTP_PERMANENT_REDIRECT = 308,
  HTTP_BAD_REQUEST = 400,
  HTTP_FORBIDDEN = 403,
  HTTP_NOT_FOUND = 404,
  HTTP_PROXY_AUTHENTICATION_REQUIRED = 407,
  HTTP_RANGE_NOT_SATISFIABLE = 416,
  HTTP_BAD_GATEWAY = 502,
  HTTP_SERVICE_UNAVAILABLE = 503,
};

// The bytes that a Content-Range says the body holds.
struct http_byte_span {
  uint64_t first = 0;
  uint64_t last = 0;
};

// The texts are the server's own: apart from a line feed they may hold any byte.
struct http_response_header {
  uint32_t status = 0;
  size_t body_start = 0;  // in the parsed bytes

  std::optional<uint64_t> content_length;
  std::optional<http_byte_span> content_range;
  std::optional<uint64_t> content_range_total;
  bool is_chunked = false;
  bool has_unusable_framing = false;  // a length that no file can have, or a transfer coding we cannot undo

  bool supports_range = true;
  bool keep_alive = true;

  std::string content_type;
  std::string content_encoding;
  std::string location;
  std::string file_name;
  std::string etag;
  std::string last_modified;
  std::string cookie;  // "Cookie:" and the Set-Cookie value

  [[nodiscard]] bool is_html() const { return content_type.starts_with("text/html"); }
};

// Bytes before "HTTP/" are skipped, and so are lines that make no sense. HTTP_ERR_HEADER_INCOMPLETE until the
// blank line is there.
result http_parse_header(std::string_view raw, http_response_header& header);

// Makes room in an incomplete header by dropping what precedes it and its complete Set-Cookie lines.
void http_header_discard_excrescent(std::string& raw);

}  // namespace dravex
