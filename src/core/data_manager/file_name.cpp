// The choice of a download's file name from its creator, its server and its URL.
#include "core/data_manager/file_name.h"

#include <algorithm>
#include <array>

#include "platform/os/path.h"
#include "platform/text/charset.h"
#include "platform/text/strings.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

constexpr size_t NOT_FOUND = std::string_view::npos;

constexpr size_t MAX_CHOSEN_NAME_LENGTH = 498;  // leaves room for ".tud"
constexpr size_t MAX_TAGGABLE_NAME_LENGTH = 487;
constexpr size_t MAX_SHORT_SUFFIX_LENGTH = 5;
constexpr size_t MAX_TAGGED_SUFFIX_LENGTH = 15;
constexpr size_t MIN_TAG_DIGITS = 3;
constexpr size_t MAX_TAG_DIGITS = 10;
constexpr size_t MIN_GROUP_LENGTH = 10;  // with its parentheses
constexpr size_t MAX_GROUP_LENGTH = 22;

// The names of stored tasks were decided with exactly this table: "lrc3gp" and the empty suffix stay.
constexpr auto POSTFIXS = std::to_array<std::string_view>(
    {"exe", "mp3",  "avi",  "rmvb", "rm",  "rar",  "zip",  "iso",     "wma", "wmv",      "msi",
     "asf", "mpeg", "mpga", "mpg",  "mp4", "gif",  "wmp",  "torrent", "jpg", "jpeg",     "bz2",
     "bmp", "png",  "gif",  "ra",   "gz",  "7z",   "docx", "xls",     "ppt", "lrc3gp",   "dat",
     "arj", "cab",  "pdf",  "jar",  "bin", "lzh",  "swf",  "chm",     "flv", "mov",      "mpq",
     "csf", "zup",  "doc",  "tar",  "ipa", "mkv",  "vymv", "html",    "htm", "shtml",    "php",
     "xml", "dll",  "log",  "txt",  "js",  "css",  "cfg",  "db",      "bat", "svn-base", "lnk",
     "tud", "crx",  "apk",  "ape",  "cue", "flac", "psb",  ""});

std::string_view without_dot(std::string_view suffix) {
  return suffix.starts_with('.') ? suffix.substr(1) : suffix;
}

std::string without_suffix(std::string_view name) {
  return std::string{name.substr(0, name.rfind('.'))};
}

std::string insert_before_suffix(std::string_view name, std::string_view text) {
  return without_suffix(name).append(text).append(get_file_suffix(name));
}

size_t find_time_tag(std::string_view text) {
  const size_t start = text.find(TIME_TAG_START);
  if (start == NOT_FOUND) return NOT_FOUND;
  const size_t digits = text.substr(start + TIME_TAG_START.size()).find(TIME_TAG_END);
  return digits >= MIN_TAG_DIGITS && digits <= MAX_TAG_DIGITS ? start : NOT_FOUND;
}

// The text behind the last dot, up to a time tag. Nothing without a dot, or when much precedes the tag.
std::optional<std::string_view> untagged_suffix(std::string_view name) {
  if (!contains(name, ".")) return std::nullopt;
  const std::string_view suffix = without_dot(get_file_suffix(name));
  const size_t tag = find_time_tag(suffix);
  if (tag != NOT_FOUND && tag > MAX_TAGGED_SUFFIX_LENGTH) return std::nullopt;
  return suffix.substr(0, tag);
}

// Where the part begins that a cut keeps: the manager's mark or time tag, by which it knows the file and
// strips from its final name, or else a short extension.
size_t kept_part(std::string_view name) {
  const size_t marks = std::min(name.find(UNDEFINED_NAME_MARK), find_time_tag(name));
  if (marks != NOT_FOUND) return marks;
  const size_t dot = name.rfind('.');
  return dot != NOT_FOUND && dot > 0 && name.size() - dot <= MAX_TAGGED_SUFFIX_LENGTH ? dot : name.size();
}

bool ends_with_long_group(std::string_view name) {
  const size_t open = name.rfind('(');
  if (open == NOT_FOUND || !name.ends_with(')')) return false;
  return name.size() - open >= MIN_GROUP_LENGTH && name.size() - open <= MAX_GROUP_LENGTH;
}

std::string with_time_tag(const std::string& name, uint32_t now_ms) {
  if (name.size() > MAX_TAGGABLE_NAME_LENGTH) return name;
  return insert_before_suffix(
      name, std::string{TIME_TAG_START}.append(std::to_string(now_ms)).append(TIME_TAG_END));
}

// Here and below `suffix` has its dot, or is empty.
std::string with_repaired_suffix(const std::string& name, const std::string& suffix) {
  return suffix.empty() || is_excellent_filename(name) ? name : without_suffix(name) + suffix;
}

std::optional<std::string> name_without_user_name(const name_sources& sources, const std::string& suffix) {
  if (!sources.server_name.empty()) return fit_file_name(with_time_tag(sources.server_name, sources.now_ms));
  const std::optional<std::string> url_name = ka_get_file_name_from_url(sources.origin_url);
  if (!url_name) return std::nullopt;
  return with_repaired_suffix(with_time_tag(*url_name, sources.now_ms), suffix);
}

std::string name_from_user_name(const name_sources& sources, const std::string& suffix) {
  const std::string& wish = sources.user_name;
  std::string cut_wish = wish.substr(0, MAX_CHOSEN_NAME_LENGTH);
  if (is_excellent_filename(wish)) return cut_wish;
  if (!suffix.empty() && !contains(wish, UNDEFINED_NAME_MARK)) {
    return contains(wish, suffix) ? cut_wish : (wish + suffix).substr(0, MAX_CHOSEN_NAME_LENGTH);
  }

  // The manager knows its file by the tag, so the server's name takes that over.
  std::string offer = sources.server_name;
  const size_t tag = find_time_tag(wish);
  if (tag != NOT_FOUND && contains(offer, ".")) offer = insert_before_suffix(offer, wish.substr(tag));
  // A wish that already carries the server's suffix gains nothing from the server's name. Keeping it gives
  // the file one name, whether it is made before the server answers or after.
  const std::string_view offered_suffix = get_file_suffix(offer);
  const bool carries_offered_suffix = offered_suffix.size() > 1 && contains(wish, offered_suffix);
  return is_excellent_filename(offer) && !carries_offered_suffix ? fit_file_name(offer)
                                                                 : with_repaired_suffix(cut_wish, suffix);
}

// Suffixes and server names are outside text: a separator in them would lead out of the directory.
std::string as_one_component(std::string_view name) {
  return replace_forbidden_bytes(name);
}

}  // namespace

std::string_view get_file_suffix(std::string_view name) {
  return name.substr(std::min(name.rfind('.'), name.size()));
}

bool is_listed_suffix(std::string_view suffix, std::span<const std::string_view> table) {
  const auto matches = [&](std::string_view entry) {
    return equals_ignoring_case(entry, without_dot(suffix));
  };
  return std::ranges::any_of(table, matches);
}

bool is_valid_suffix(std::string_view suffix) {
  return !suffix.empty() && is_listed_suffix(suffix, POSTFIXS);
}

bool is_excellent_filename(std::string_view name) {
  const std::optional<std::string_view> suffix = untagged_suffix(name);
  return suffix && (is_listed_suffix(*suffix, POSTFIXS) || ends_with_long_group(name));
}

bool is_excellent_filename_ex(std::string_view name) {
  const std::optional<std::string_view> suffix = untagged_suffix(name);
  return suffix && !suffix->empty() && suffix->size() <= MAX_SHORT_SUFFIX_LENGTH;
}

std::string fit_file_name(std::string_view name, size_t room) {
  if (name.size() <= room) return std::string{name};
  const size_t at = kept_part(name);
  const std::string_view base = name.substr(0, at);
  const std::string_view kept = name.substr(at);
  if (kept.size() < room) return std::string{cut_utf8(base, room - kept.size())}.append(kept);

  // An extension too long to keep behind the marks loses its end; the marks stay whole.
  const std::string_view marks = kept.substr(0, std::min(kept.find('.'), kept.size()));
  if (marks.size() >= room) return std::string{cut_utf8(name, room)};
  if (base.size() + marks.size() < room) {
    const std::string_view extension = kept.substr(marks.size());
    return std::string{name.substr(0, at + marks.size())}.append(
        cut_utf8(extension, room - base.size() - marks.size()));
  }
  return std::string{cut_utf8(base, room - marks.size())}.append(marks);
}

std::optional<std::string> choose_file_name(const name_sources& sources) {
  const std::string_view bare_suffix = without_dot(sources.suffix);
  const std::string suffix = bare_suffix.empty() ? "" : '.' + std::string{bare_suffix};
  if (!sources.user_name.empty()) return as_one_component(name_from_user_name(sources, suffix));
  const std::optional<std::string> name = name_without_user_name(sources, suffix);
  return name ? std::optional{as_one_component(*name)} : std::nullopt;
}

std::string number_file_name(const std::string& name,
                             const std::function<bool(const std::string&)>& is_taken) {
  const size_t room = std::max(name.size(), MAX_WORKING_NAME_LENGTH);
  std::string candidate = name;
  for (uint32_t number = 1; is_taken(candidate); ++number) {
    const std::string numbered = '(' + std::to_string(number) + ')';
    candidate = insert_before_suffix(fit_file_name(name, room - numbered.size()), numbered);
  }
  return candidate;
}

}  // namespace dravex
