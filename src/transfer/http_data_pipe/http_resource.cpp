// One HTTP server of a file, and what its responses taught us.
#include "transfer/http_data_pipe/http_resource.h"

#include <algorithm>

#include "platform/os/path.h"
#include "platform/text/strings.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

constexpr std::string_view SERVICE_DOMAINS[] = {"service.dravex.invalid", "account.dravex.invalid"};

bool may_be_told(std::string_view referrer) {
  const auto page = ka_url_to_object(referrer);
  return page && std::none_of(std::begin(SERVICE_DOMAINS), std::end(SERVICE_DOMAINS),
                              [&](std::string_view domain) { return contains(page->host, domain); });
}

// A control character becomes '_', as it does in a name from a URL: the rest of the name is still the
// server's word for the file.
std::optional<std::string> usable_name(std::string_view encoded, std::string_view suffix = {}) {
  std::string name = ka_decode_file_name(encoded, suffix);
  name.resize(std::min(name.find('\0'), name.size()));
  name = replace_control_characters(name, '_');
  if (!ka_is_file_name_valid(name) || is_only_dots(name)) return std::nullopt;
  return name;
}

// "..", or any other name of dots alone, is no file of its own: such a URL is named as one without a name.
bool names_no_file(const url_object& url) {
  return is_only_dots(ka_decode_file_name(url.file_name()));
}

std::optional<std::string> name_from_server(std::string_view name) {
  const size_t dot = name.rfind('.');
  const auto suffix = dot == std::string_view::npos ? std::nullopt : find_binary_suffix(name.substr(dot));
  return suffix ? usable_name(name, *suffix) : std::nullopt;
}

std::optional<std::string> name_from_urls(const url_object& url, const std::optional<url_object>& target) {
  // A script that redirects to a plain file says less than that file's own name.
  if (url.has_query && target && !names_no_file(*target) && !target->has_query && target->is_binary) {
    return usable_name(target->file_name(), target->suffix);
  }
  if (names_no_file(url)) return usable_name("index", PAGE_SUFFIX);
  return usable_name(url.file_name(), url.suffix);
}

}  // namespace

result http_resource_create(std::string_view url, std::string_view referrer, bool is_origin,
                            std::unique_ptr<http_resource>& created) {
  auto parsed = ka_url_to_object(url);
  if (!parsed || parsed->schema == url_schema::FTP) return HTTP_ERR_INVALID_URL;

  created = std::make_unique<http_resource>();
  created->url = std::move(*parsed);
  if (may_be_told(referrer)) created->referrer = referrer;
  created->is_origin = is_origin;
  if (is_origin) created->level = TOP_RESOURCE_LEVEL;
  return SUCCESS;
}

void http_resource_set_cookies(http_resource& server, std::string_view text) {
  const bool is_kept = text.size() >= COOKIE_PREFIX.size() && server.url.schema != url_schema::HTTPS;
  server.cookie = is_kept ? text.substr(COOKIE_PREFIX.size()) : "";
}

std::optional<std::string> http_resource_get_file_name(const http_resource& server, bool allow_default) {
  const std::string& offered = server.server_file_name;
  auto name = offered.empty() ? name_from_urls(server.url, server.redirect_url) : name_from_server(offered);
  if (name || !allow_default) return name;

  if (!offered.empty()) return usable_name(offered);
  if (!names_no_file(server.url)) return usable_name(server.url.file_name());
  return usable_name(server.url.host + std::string{PAGE_SUFFIX});
}

}  // namespace dravex
