// Parsing and writing of http, https and ftp URLs. Prefixes are case-sensitive. Any thread.
// The local name for a URL is in url_file_name.h, its hashes in codecs/hashes.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/text/url_coding.h"

namespace dravex {

// A host name has a dot between two characters at least.
inline constexpr size_t MIN_HOST_LENGTH = 3;
inline constexpr size_t MAX_HOST_LENGTH = 127;
// The suffix of a web page that names no file.
inline constexpr std::string_view PAGE_SUFFIX = ".html";
// How the cookie text that a host gives with a URL begins.
inline constexpr std::string_view COOKIE_PREFIX = "Cookie:";

// Only HTTP, FTP and HTTPS are parsed; the others can be written.
enum class url_schema : uint32_t { HTTP, FTP, MMS, HTTPS, MMST, PEER, RTSP, RTSPT, FTPS, SFTP, UNKNOWN };

// Credentials, host and path never hold CR, LF or NUL, so they can go into a request as they are.
struct url_object {
  url_schema schema = url_schema::HTTP;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::string host;
  uint16_t port = 0;      // the scheme's default when the URL names none
  std::string full_path;  // as written, from the first '/', query included
  size_t path_length = 0;
  size_t file_name_offset = 0;
  size_t file_name_length = 0;
  std::string suffix;  // with its dot; ".html" for a web URL that names no file
  encode_mode path_encode_mode = encode_mode::PLAIN;
  encode_mode file_name_encode_mode = encode_mode::PLAIN;
  url_form working_step = url_form::AS_GIVEN;  // the form that a server accepted, stored by its pipe
  url_form working_step_copy = url_form::AS_GIVEN;
  bool has_query = false;
  bool is_binary = false;

  // The directory with both its slashes; empty for a file right under the root.
  [[nodiscard]] std::string_view path() const { return std::string_view{full_path}.substr(0, path_length); }

  // As written; empty when the URL names no file. For an ftp directory, the whole path.
  [[nodiscard]] std::string_view file_name() const {
    return std::string_view{full_path}.substr(file_name_offset, file_name_length);
  }
};

[[nodiscard]] std::string_view url_schema_prefix(url_schema schema);
[[nodiscard]] uint16_t url_object_default_port_for(url_schema schema);

// The scheme whose prefix lies within the first 9 bytes.
[[nodiscard]] url_schema ka_get_url_type(std::string_view text);

// The position of the earliest prefix, or npos.
[[nodiscard]] size_t ka_find_url_head(std::string_view text);

// A host needs an inner dot, so "localhost" is none.
[[nodiscard]] bool ka_url_check_host(std::string_view host);

// Text before the prefix is skipped.
[[nodiscard]] std::optional<url_object> ka_url_to_object(std::string_view text);

// For a redirect within the server: a path of 1 to 1023 bytes that starts with '/'. A failure changes
// nothing.
result ka_url_object_set_path(url_object& url, std::string_view path);

// Both include the credentials. The second ends with the directory.
[[nodiscard]] std::string ka_url_object_to_string(const url_object& url);
[[nodiscard]] std::string ka_url_object_to_ref_url(const url_object& url);

// The URL without its credentials and with its path decoded.
[[nodiscard]] std::optional<std::string> url_object_to_noauth_decode_string(std::string_view text);

[[nodiscard]] bool ka_is_url_object_equal(const url_object& a, const url_object& b);
[[nodiscard]] bool ka_is_dynamic_url(std::string_view text);
[[nodiscard]] bool ka_is_url_has_user_name(std::string_view text);

}  // namespace dravex
