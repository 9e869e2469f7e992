// Local file names made from URLs, and the suffixes of binary files.
#include "platform/text/url_file_name.h"

#include <algorithm>
#include <array>

#include "platform/os/path.h"
#include "platform/text/charset.h"
#include "platform/text/strings.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

constexpr size_t MIN_LAST_PART_LENGTH = 3;  // with its '/'
constexpr size_t MIN_EXTENSION_LENGTH = 3;  // with its '.'
constexpr std::string_view FALLBACK_NAME = "UNKNOWN_FILE_NAME";

// The first match wins, so ".rmvb" stands before ".rm" and ".rar" before ".ra".
constexpr std::array<std::string_view, 43> BINARY_SUFFIXES{
    ".exe", ".mp3",  ".avi",  ".rmvb", ".rm",  ".rar", ".zip",     ".iso", ".wma", ".wmv", ".msi",
    ".asf", ".mpeg", ".mpga", ".mpg",  ".gif", ".wmp", ".torrent", ".jpg", ".bz2", ".bmp", ".ra",
    ".gz",  ".3gp",  ".dat",  ".arj",  ".cab", ".pdf", ".jar",     ".bin", ".lzh", ".swf", ".chm",
    ".flv", ".mov",  ".mpq",  ".csf",  ".zup", ".doc", ".tar",     ".ipa", ".mkv", ".vymv"};

std::string_view from_last(std::string_view text, char mark) {
  return text.substr(std::min(text.rfind(mark), text.size()));
}

// The name gives way, so that the suffix always survives.
std::string with_suffix(std::string_view name, std::string_view suffix) {
  suffix = suffix.substr(0, MAX_FILE_NAME_LENGTH);
  return std::string{cut_utf8(name, MAX_FILE_NAME_LENGTH - suffix.size())}.append(suffix);
}

}  // namespace

std::optional<std::string_view> find_binary_suffix(std::string_view text) {
  const std::string lowered = ka_string_to_low_case(text);
  for (const std::string_view suffix : BINARY_SUFFIXES) {
    if (contains(lowered, suffix)) return suffix;
  }
  return std::nullopt;
}

std::string replace_forbidden_bytes(std::string_view name) {
  std::string replaced = replace_c1_controls(name, '_');
  std::ranges::replace_if(replaced, is_forbidden_name_char, '_');
  return replaced;
}

std::string replace_control_characters(std::string_view text, char stand_in) {
  std::string replaced = replace_c1_controls(text, stand_in);
  std::ranges::replace_if(replaced, is_control_byte, stand_in);
  return replaced;
}

std::string ka_decode_file_name(std::string_view name, std::string_view suffix) {
  if (name.empty()) return {};
  const std::string decoded = url_object_decode_ex(name);
  name = field_text(decoded);
  if (const auto last_part = from_last(name, '/'); last_part.size() >= MIN_LAST_PART_LENGTH) name = last_part;
  name = cut_utf8(name.substr(0, name.find(';')), MAX_FILE_NAME_LENGTH);

  const std::string_view extension = from_last(name, '.');
  const bool has_extension = extension.size() >= MIN_EXTENSION_LENGTH && extension.size() < name.size();
  return with_suffix(name, has_extension && equals_ignoring_case(extension, suffix) ? "" : suffix);
}

std::string ka_get_valid_name(std::string_view name, std::string_view suffix) {
  std::string valid = replace_forbidden_bytes(cut_utf8(name, MAX_FILE_NAME_LENGTH));
  const std::string valid_suffix = replace_forbidden_bytes(suffix);
  if (valid_suffix.size() > 1 && !equals_ignoring_case(from_last(valid, '.'), valid_suffix)) {
    valid = with_suffix(valid, valid_suffix);
  }
  return names_an_entry(valid) ? valid : std::string{FALLBACK_NAME};
}

std::optional<std::string> ka_get_file_name_from_url(std::string_view text) {
  const auto url = ka_url_to_object(text);
  if (!url) return std::nullopt;
  // "..", or any other name of dots alone, is no file of its own: such a URL is named as one without a name.
  const std::string_view written = cut_utf8(url->file_name(), MAX_FILE_NAME_LENGTH);
  const bool named = !is_only_dots(ka_decode_file_name(written));
  if (!named && !url->has_query) return ka_get_valid_name(url->host + ".html");
  return ka_get_valid_name(named ? ka_decode_file_name(written, url->suffix) : "", url->suffix);
}

}  // namespace dravex
