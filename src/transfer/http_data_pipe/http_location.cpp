// Where a redirect leads.
#include "transfer/http_data_pipe/http_location.h"

#include <algorithm>
#include <string>

#include "platform/text/strings.h"
#include "transfer/http_data_pipe/http_request.h"

namespace dravex {
namespace {

// Resolves a location in stages: the text is split into parts, the server and the full path are
// each completed from the base, and the joined result is escaped and parsed as a URL. The parts
// are views into the caller's text and must not outlive it. No state is kept between calls, and a
// location that cannot be used ends in an empty optional.
constexpr size_t NPOS = std::string_view::npos;

// The parts of a reference. A present query begins with its '?'.
struct reference {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::string_view query;
};

// The delimiter stays at the front of the text. When none is found, everything is taken and the
// text becomes empty.
std::string_view take_until(std::string_view& text, std::string_view delimiters) {
  const std::string_view taken = text.substr(0, text.find_first_of(delimiters));
  text.remove_prefix(taken.size());
  return taken;
}

// A letter, then letters, digits, '+', '-' and '.'. Anything else before a colon is part of a path.
bool is_scheme(std::string_view text) {
  const auto is_letter = [](char c) { return ka_tolower(c) >= 'a' && ka_tolower(c) <= 'z'; };
  const auto is_scheme_char = [&](char c) {
    return is_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  };
  return !text.empty() && is_letter(text.front()) && std::all_of(text.begin(), text.end(), is_scheme_char);
}

reference split_reference(std::string_view text) {
  text = take_until(text, "#");
  reference parts;
  // The colon must come before any slash or question mark: "a/b:c" is a path. "host:80/x" does
  // yield the scheme "host", and resolve_server then refuses it for lack of an authority.
  if (const size_t end = text.find_first_of(":/?");
      end != NPOS && text[end] == ':' && is_scheme(text.substr(0, end))) {
    parts.scheme = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    // In "address?domain=name/path" the question mark belongs to the authority.
    const bool domain_form = contains(text.substr(0, text.find('/')), "?domain=");
    parts.authority = take_until(text, domain_form ? "/" : "/?");
  }
  parts.path = take_until(text, "?");
  parts.query = text;
  return parts;
}

// The path is empty or begins with '/'.
std::string remove_dot_segments(std::string_view path) {
  // The output is empty or begins with '/', so the search for the last slash succeeds. "/a/b/../c"
  // grows to "/a/b", falls back to "/a" and ends as "/a/c". A final dot segment leaves a slash:
  // "/a/b/.." gives "/a/".
  std::string output;
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::string_view segment = take_until(path, "/");
    const bool is_dots = segment == "." || segment == "..";
    if (segment == ".." && !output.empty()) output.erase(output.rfind('/'));
    if (!is_dots || path.empty()) output += '/';
    if (!is_dots) output += segment;
  }
  return output.empty() ? "/" : output;
}

std::string resolve_full_path(std::string_view base, const reference& target) {
  const std::string_view base_path = take_until(base, "?");
  if (!target.authority && target.path.empty()) {
    // What remains of the base here is its query. On "/a/b?x=1", the target "?x=2" gives
    // "/a/b?x=2", and an empty one keeps "?x=1". A lone "?" counts as a query and replaces it.
    return std::string{base_path}.append(target.query.empty() ? base : target.query);
  }
  const bool is_rooted = target.authority || target.path.starts_with('/');
  // A relative path replaces what follows the base's last slash: "c" on "/a/b" becomes "/a/c".
  const std::string directory{is_rooted ? "" : base_path.substr(0, base_path.rfind('/') + 1)};
  return remove_dot_segments(directory + std::string{target.path}).append(target.query);
}

// "scheme://authority" of the target, with no login from the base.
std::optional<std::string> resolve_server(const url_object& base, const reference& target) {
  const std::string prefix = target.scheme ? ka_string_to_low_case(*target.scheme) + "://"
                                           : std::string{url_schema_prefix(base.schema)};
  if (!target.authority) {
    if (target.scheme) return std::nullopt;
    return prefix + base.host + ':' + std::to_string(base.port);
  }
  const bool known_scheme = prefix == "http://" || prefix == "https://" || prefix == "ftp://";
  // An authority that escaping would change is refused, not rewritten, since the rewritten text
  // could name another server.
  if (!known_scheme || http_escape_word(*target.authority) != *target.authority) return std::nullopt;
  return prefix + std::string{*target.authority};
}

}  // namespace

std::optional<url_object> http_resolve_location(const url_object& base, std::string_view location) {
  if (location.empty()) return std::nullopt;
  const reference target = split_reference(location);
  const auto server = resolve_server(base, target);
  if (!server) return std::nullopt;

  // Escaped before parsing, so that the comparison below sets like against like.
  const std::string full_path = http_escape_word(resolve_full_path(base.full_path, target));
  auto url = ka_url_to_object(*server + full_path);
  if (!url) return std::nullopt;
  // The parser cuts a path at an "http://" inside it, which would fetch another file.
  if (url->full_path != full_path && ka_url_object_set_path(*url, full_path) != SUCCESS) return std::nullopt;
  // A location that spells out the base's own host still gets no login from it.
  if (!target.authority) {
    url->user = base.user;
    url->password = base.password;
  }
  return url;
}

}  // namespace dravex
