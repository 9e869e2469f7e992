// Versions, file names from URLs and their tags, share links.
#include "manager/utilities.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/data_manager/file_name.h"
#include "manager/engine_wrappers.h"
#include "manager/settings.h"
#include "platform/codecs/base_n.h"
#include "platform/os/clock.h"
#include "platform/os/path.h"
#include "platform/text/charset.h"
#include "platform/text/strings.h"
#include "platform/text/url_coding.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

constexpr size_t MAX_EXTENSION = 15;
constexpr size_t MARKED_NAME_ROOM = 512;  // a name with the undefined mark and a time tag

uint32_t number_of(std::string_view text) {
  uint32_t value = 0;
  text = text.substr(0, 15);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The extension as the tag keeps it behind itself: a dot with 1 to 14 characters after it.
std::string_view tag_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > MAX_EXTENSION) return {};
  return name.substr(dot);
}

constexpr size_t MIN_LAST_PART_LENGTH = 2;

// An escaped "/" names a folder on the server, and ";" opens parameters such as a session id, which are
// no part of the name.
std::string decode_file_name(std::string_view name) {
  const std::string decoded = url_object_decode_ex(name);
  std::string_view text = field_text(decoded);
  if (const size_t slash = text.rfind('/');
      slash != std::string_view::npos && text.size() - slash - 1 >= MIN_LAST_PART_LENGTH) {
    text.remove_prefix(slash + 1);
  }
  return std::string{text.substr(0, text.find(';'))};
}

// The name as the file layer writes it to the disk: a GBK or BIG5 name becomes UTF-8 there, and the task
// must be named as its file is. A name that does not convert is kept: no file can be made of it either.
std::string disk_name(std::string_view name) {
  const auto converted = ka_conv_path(name);
  return std::string{converted ? cut_utf8(*converted, NAME_LIMIT - 1) : name};
}

}  // namespace

std::string zo_get_version() {
  return std::string{MANAGER_VERSION} + " -- " + iog_get_version();
}

bool zo_is_og_version_ok(std::string_view version) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Each further part is needed only when the ones before are exactly 1 and 3.
  if (parts.size() < 2) return false;
  if (const uint32_t a = number_of(parts[0]); a != 1) return a > 1;
  if (parts.size() < 3) return false;
  if (const uint32_t b = number_of(parts[1]); b != 3) return b > 3;
  return parts.size() >= 4 && number_of(parts[2]) > 2;
}

uint32_t zo_creation_clock() {
  static std::atomic<uint32_t> last = 0;
  uint32_t previous = last.load();
  uint32_t next = 0;
  do {
    const uint32_t now = ka_time_ms();
    next = previous == 0 || static_cast<int32_t>(now - previous) > 0 ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

result zo_tag_file_name(std::string_view name, std::string& tagged) {
  if (name.size() + MAX_EXTENSION > TAGGED_NAME_ROOM) return DM_ERR_TEXT_TOO_LONG;
  const std::string_view extension = tag_extension(name);
  tagged = std::string{name.substr(0, name.size() - extension.size())} + std::string{TIME_TAG_START} +
           std::to_string(zo_creation_clock()) + std::string{TIME_TAG_END} + std::string{extension};
  // The engine adds ".tud.cfg" to it, and Linux names end at 255 bytes.
  return tagged.size() + SIDE_FILE_SUFFIX > LINUX_NAME_LIMIT ? INVALID_FILE_NAME : SUCCESS;
}

std::optional<std::pair<size_t, size_t>> zo_find_time_tag(std::string_view name) {
  const size_t start = name.find(TIME_TAG_START);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = name.find(TIME_TAG_END, start + TIME_TAG_START.size());
  if (end == std::string_view::npos) return std::nullopt;
  const size_t digits = end - start - TIME_TAG_START.size();
  if (digits < TIME_TAG_SHORTEST || digits > TIME_TAG_LONGEST) return std::nullopt;
  return std::pair{start, end + TIME_TAG_END.size() - start};
}

std::string zo_strip_name_marks(std::string_view name) {
  std::string stripped{name};
  if (const size_t mark = stripped.find(UNDEFINED_NAME_MARK); mark != std::string::npos)
    stripped.erase(mark, UNDEFINED_NAME_MARK.size());
  if (const auto tag = zo_find_time_tag(stripped)) stripped.erase(tag->first, tag->second);
  return stripped;
}

result zo_get_valid_name(std::string& name, std::string_view suffix) {
  name = replace_forbidden_bytes(name);
  const std::string clean_suffix = replace_forbidden_bytes(suffix);
  const size_t dot = name.rfind('.');
  if (clean_suffix.size() >= 2 &&
      (dot == std::string::npos || !equals_ignoring_case(std::string_view{name}.substr(dot), clean_suffix)))
    name += clean_suffix;
  return name.empty() ? INVALID_FILE_NAME : SUCCESS;
}

bool is_single_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() < NAME_LIMIT &&
         name.size() <= LINUX_NAME_LIMIT && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_plain_file_name(std::string_view name) {
  return !is_only_dots(name) && name.find('/') == std::string_view::npos &&
         find_control_character(name) == name.size();
}

result zo_get_disk_download_path(std::string_view /*directory*/) {
  return FAILURE;
}

std::optional<std::string> zo_get_file_name_from_url(std::string_view url) {
  if (url.empty() || url.size() > 4096) return std::nullopt;
  std::string text{url};
  if (text.starts_with("brondel://")) {
    std::string decoded(4096, '\0');
    size_t length = 0;
    if (ka_base64_decode(std::string_view{text}.substr(10),
                         {reinterpret_cast<uint8_t*>(decoded.data()), decoded.size()}, length) != SUCCESS ||
        length < 4)
      return std::nullopt;
    text = decoded.substr(2, length - 4);
  }
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  std::string name;
  if (starts_with_ignoring_case(text, "ed2k://")) {
    const std::string_view rest = std::string_view{text}.substr(scheme + 3);
    if (!rest.starts_with("|file|")) return std::nullopt;
    const size_t end = rest.find('|', 6);
    if (end == std::string_view::npos) return std::nullopt;
    name = rest.substr(6, end - 6);
  } else {
    std::string_view path = std::string_view{text}.substr(0, text.find('?'));
    const size_t last = path.rfind('/');
    if (last > scheme + 2 && path.size() - last - 1 >= 2) name = path.substr(last + 1);
    // "..", or any other name of dots alone, is no file of its own: such a URL is named after its host, as
    // one that ends in '/' is.
    if (is_only_dots(decode_file_name(name))) {
      std::string_view host = path.substr(scheme + 3);
      host = host.substr(0, host.find('/'));
      if (const size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
      name = host.substr(0, host.rfind(':'));
    }
  }
  name = name.substr(0, NAME_LIMIT - 1);
  const std::string decoded = disk_name(decode_file_name(name));
  if (decoded.empty() || !ka_is_file_name_valid(decoded)) {
    std::string cleaned = decoded.empty() ? name : decoded;
    if (zo_get_valid_name(cleaned, "") != SUCCESS) return std::nullopt;
    return cleaned;
  }
  name = decoded;
  const std::string tag =
      std::string{TIME_TAG_START} + std::to_string(zo_creation_clock()) + std::string{TIME_TAG_END};
  if (name.size() + UNDEFINED_NAME_MARK.size() + tag.size() > MARKED_NAME_ROOM) return name;
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  std::string marked = name.substr(0, dot) + std::string{UNDEFINED_NAME_MARK} + tag;
  if (!extension.empty() && is_valid_suffix(extension)) marked += extension;
  return marked;
}

result zo_parse_pickcode_url(std::string_view url, std::string& code, uint32_t& kind) {
  const std::string host =
      zo_settings_peek(setting::PICKCODE_HOST).value_or(std::string{DEFAULT_PICKCODE_HOST});
  if (host.empty()) return PICKCODE_BAD_LINK;
  const std::string file_prefix = "http://" + host + "/file/";
  const std::string folder_prefix = "http://" + host + "/folder/";
  std::string_view rest;
  if (url.starts_with(file_prefix)) {
    kind = 0;
    rest = url.substr(file_prefix.size());
  } else if (url.starts_with(folder_prefix)) {
    kind = 1;
    rest = url.substr(folder_prefix.size());
  } else {
    return PICKCODE_BAD_LINK;
  }
  if (rest.size() > 32) return PICKCODE_BAD_LINK;
  code = rest.substr(0, rest.rfind('/') == std::string_view::npos ? rest.size() : rest.rfind('/'));
  return SUCCESS;
}

}  // namespace dravex
