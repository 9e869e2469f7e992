// Parsing and writing http, https and ftp URLs.
#include "platform/text/url.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/text/strings.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

constexpr size_t NONE = std::string_view::npos;

constexpr size_t MIN_URL_LENGTH = 9;
constexpr size_t MAX_CREDENTIAL_LENGTH = 63;
constexpr size_t MAX_NAME_LENGTH = 2047;
constexpr size_t MIN_SUFFIX_LENGTH = 2;
constexpr size_t MAX_SUFFIX_LENGTH = 15;
constexpr size_t MAX_REDIRECT_PATH_LENGTH = 1023;
constexpr size_t MAX_REDIRECT_NAME_LENGTH = 502;

constexpr std::string_view DOMAIN_MARK = "?domain=";

struct schema_row {
  std::string_view prefix;
  uint16_t default_port;
};

// In the order of url_schema.
constexpr std::array<schema_row, 11> SCHEMAS{{
    {"http://", 80},
    {"ftp://", 21},
    {"mms://", 1755},
    {"https://", 443},
    {"mmst://", 1755},
    {"peer://", 3077},
    {"rtsp://", 554},
    {"rtspt://", 554},
    {"ftps://", 21},
    {"sftp://", 80},
    {"", 80},
}};

constexpr std::array PARSED_SCHEMAS{url_schema::HTTP, url_schema::FTP, url_schema::HTTPS};

const schema_row& row_of(url_schema schema) {
  return SCHEMAS[static_cast<size_t>(std::min(schema, url_schema::UNKNOWN))];
}

bool read_credential(std::string_view text, std::string& credential) {
  credential = url_object_decode_ex(text);
  return text.size() <= MAX_CREDENTIAL_LENGTH && !has_line_break_or_nul(credential);
}

// Takes "user:password@" off the front. Without an '@', "user:host.name" is understood too.
bool take_credentials(std::string_view& rest, url_object& url) {
  const std::string_view authority = rest.substr(0, rest.find('/'));
  const size_t colon = authority.find(':');
  size_t end = authority.rfind('@');
  if (end == NONE) {
    const size_t last_dot = authority.rfind('.');
    if (colon == NONE) return true;
    if (last_dot == NONE) return false;
    if (colon > last_dot) return true;
    end = colon;
  }
  rest.remove_prefix(end + 1);
  return read_credential(authority.substr(0, std::min(colon, end)), url.user) &&
         (colon >= end || read_credential(authority.substr(colon + 1, end - colon - 1), url.password));
}

bool read_port(std::string_view digits, url_object& url) {
  if (!std::ranges::all_of(digits, is_digit)) return false;
  if (std::from_chars(digits.begin(), digits.end(), url.port).ec == std::errc::result_out_of_range)
    return false;
  if (url.port == 0) url.port = url_object_default_port_for(url.schema);
  return true;
}

// In the domain form, "1.2.3.4?domain=name", the name is dropped.
bool read_host_and_port(std::string_view text, bool domain_form, url_object& url) {
  const size_t colon = text.find(':');
  std::string_view host = text.substr(0, colon);
  if (domain_form) {
    const size_t mark = host.find(DOMAIN_MARK);
    if (mark == NONE || host.find('?') != mark || text.find('?', mark + 1) != NONE) return false;
    host = host.substr(0, mark);
  }
  url.host = host;
  return host.size() >= MIN_HOST_LENGTH && host.size() <= MAX_HOST_LENGTH && ka_url_check_host(host) &&
         !has_line_break_or_nul(host) && read_port(colon == NONE ? "" : text.substr(colon + 1), url);
}

// Download scripts put the name into the query: "?file=name.zip", "?name.zip_token" or "?name.zip".
std::string_view name_in_query(std::string_view query) {
  const size_t last_mark = query.find_last_of("=?");
  if (query[last_mark] == '=' && last_mark + 1 < query.size()) return query.substr(last_mark + 1);
  query.remove_prefix(1);
  return query.substr(0, query.find('_', query.find('.')));
}

std::string_view suffix_of(std::string_view name) {
  const std::string_view suffix = name.substr(std::min(name.rfind('.'), name.size()));
  return suffix.size() >= MIN_SUFFIX_LENGTH && suffix.size() <= MAX_SUFFIX_LENGTH ? suffix : "";
}

void ka_get_file_suffix(url_object& url) {
  if (url.has_query) {
    const auto binary_suffix = find_binary_suffix(field_text(url_object_decode_ex(url.full_path)));
    url.suffix = binary_suffix.value_or(suffix_of(url.file_name()));
    url.is_binary = binary_suffix.has_value();
  } else {
    url.suffix = ka_string_to_low_case(suffix_of(field_text(url_object_decode_ex(url.file_name()))));
    url.is_binary = ka_is_binary_file(url.suffix);
  }
}

// Sets the path and everything that follows from it. The query starts at `query`, if anywhere.
void assign_path(url_object& url, std::string_view path, size_t query) {
  const size_t name_start = path.rfind('/', query) + 1;
  url.full_path = path;
  url.has_query = query != NONE;
  url.path_length = name_start > 1 ? name_start : 0;
  url.path_encode_mode = url_get_encode_mode(url.path());

  const bool has_name = path.size() > 1 && name_start < path.size();
  const std::string_view name = !has_name             ? path.substr(0, 0)
                                : query == name_start ? name_in_query(path.substr(query))
                                                      : path.substr(0, query).substr(name_start);
  url.file_name_offset = static_cast<size_t>(name.data() - path.data());
  url.file_name_length = name.size();
  url.file_name_encode_mode = url_get_encode_mode(name);
  ka_get_file_suffix(url);
  if (!has_name && url.schema != url_schema::FTP) url.suffix = PAGE_SUFFIX;
}

std::string head_of(const url_object& url, bool with_credentials) {
  std::string head{url_schema_prefix(url.schema)};
  if (with_credentials && !url.user.empty()) {
    head += url.user;
    if (!url.password.empty()) head += ':' + url.password;
    head += '@';
  }
  head += url.host;
  const bool is_parsed_schema = std::ranges::find(PARSED_SCHEMAS, url.schema) != PARSED_SCHEMAS.end();
  const bool port_is_implied = is_parsed_schema && url.port == url_object_default_port_for(url.schema);
  if (url.port != 0 && !port_is_implied) head += ':' + std::to_string(url.port);
  return head;
}

}  // namespace

std::string_view url_schema_prefix(url_schema schema) {
  return row_of(schema).prefix;
}

uint16_t url_object_default_port_for(url_schema schema) {
  return row_of(schema).default_port;
}

url_schema ka_get_url_type(std::string_view text) {
  if (text.size() < MIN_URL_LENGTH) return url_schema::UNKNOWN;
  for (const url_schema schema : PARSED_SCHEMAS) {
    if (contains(text.substr(0, MIN_URL_LENGTH), url_schema_prefix(schema))) return schema;
  }
  return url_schema::UNKNOWN;
}

size_t ka_find_url_head(std::string_view text) {
  size_t head = NONE;
  for (const url_schema schema : PARSED_SCHEMAS) head = std::min(head, text.find(url_schema_prefix(schema)));
  return head != NONE && head + MIN_URL_LENGTH < text.size() ? head : NONE;
}

bool ka_url_check_host(std::string_view host) {
  const size_t dot = host.find('.', 1);
  return dot != NONE && dot + 1 < host.size();
}

std::optional<url_object> ka_url_to_object(std::string_view text) {
  const size_t head = ka_find_url_head(text);
  if (head == NONE || text.size() > MAX_URL_LENGTH) return std::nullopt;
  url_object url{.schema = ka_get_url_type(text.substr(head))};
  std::string_view rest = text.substr(head + url_schema_prefix(url.schema).size());

  const bool is_ftp = url.schema == url_schema::FTP;
  const bool domain_form = !is_ftp && rest.find('?') < rest.find('/');
  const bool has_query = !is_ftp && rest.find('?', rest.find('/')) != NONE;
  if (!take_credentials(rest, url)) return std::nullopt;

  // Two URLs pasted one behind the other give the first.
  if (!has_query) rest = rest.substr(0, rest.find(url_schema_prefix(url_schema::HTTP)));
  rest = ka_trim_postfix_lws(rest);

  const size_t slash = rest.find('/');
  const std::string_view path = slash == NONE ? "/" : rest.substr(slash);
  if (!read_host_and_port(rest.substr(0, slash), domain_form, url) || has_line_break_or_nul(path)) {
    return std::nullopt;
  }
  assign_path(url, path, has_query ? path.find('?') : NONE);
  if (url.file_name_length > MAX_NAME_LENGTH) return std::nullopt;
  if (is_ftp && path.ends_with('/')) url.path_length = url.file_name_length = path.size();
  return url;
}

result ka_url_object_set_path(url_object& url, std::string_view path) {
  if (path.empty() || path.size() > MAX_REDIRECT_PATH_LENGTH || has_line_break_or_nul(path)) return FAILURE;
  const size_t query = path.find('?', 1);
  url_object moved = url;
  assign_path(moved, path, query);
  if (moved.file_name_offset < query && moved.file_name_length > MAX_REDIRECT_NAME_LENGTH) return FAILURE;
  url = std::move(moved);
  return SUCCESS;
}

std::string ka_url_object_to_string(const url_object& url) {
  return head_of(url, /*with_credentials=*/true) + url.full_path;
}

std::string ka_url_object_to_ref_url(const url_object& url) {
  return head_of(url, /*with_credentials=*/true).append(url.path());
}

std::optional<std::string> url_object_to_noauth_decode_string(std::string_view text) {
  const auto url = ka_url_to_object(text);
  if (!url) return std::nullopt;
  const auto path = url_convert_format_to_step(url->full_path, url_form::DECODED);
  return head_of(*url, /*with_credentials=*/false).append(ka_trim_postfix_lws(path.value_or("")));
}

bool ka_is_url_object_equal(const url_object& a, const url_object& b) {
  return !a.host.empty() && equals_ignoring_case(a.host, b.host) && a.schema == b.schema &&
         a.port == b.port && a.full_path == b.full_path && a.user == b.user && a.password == b.password;
}

bool ka_is_dynamic_url(std::string_view text) {
  return (contains(text, "http://") || contains(text, "https://")) && contains(text, "?");
}

bool ka_is_url_has_user_name(std::string_view text) {
  const auto url = ka_url_to_object(text);
  return url && !url->user.empty();
}

}  // namespace dravex
