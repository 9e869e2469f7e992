// Paths and file names as text.
#include "platform/os/path.h"

#include <algorithm>

#include "platform/text/charset.h"

namespace dravex {

result ka_format_filepath(std::string_view path, std::string& formatted) {
  if (path.empty() || path.size() > MAX_SYSTEM_PATH_LENGTH) return INVALID_ARGUMENT;
  std::string normal;
  for (const char c : path) {
    if (c != '/' && c != '\\') {
      normal += c;
    } else if (!normal.ends_with('/')) {
      normal += '/';
    }
  }
  formatted = std::move(normal);
  return SUCCESS;
}

result ka_format_dirpath(std::string_view path, std::string& formatted, size_t max_length) {
  DRAVEX_TRY(ka_format_filepath(path, formatted));
  if (formatted.size() > max_length) return BUFFER_OVERFLOW;
  if (formatted.ends_with('/')) return SUCCESS;
  if (formatted.size() == max_length) return NO_ROOM_FOR_SEPARATOR;
  formatted += '/';
  return SUCCESS;
}

std::optional<std::string> ka_conv_path(std::string_view name) {
  return is_valid_utf8(name) ? std::string{name} : ka_any_format_to_utf8(name);
}

result ka_format_conv_filepath(std::string_view path, std::string& converted) {
  if (path.empty() || path.size() > MAX_FILE_PATH_LENGTH) return INVALID_ARGUMENT;
  if (path.find('\0') != std::string_view::npos) return INVALID_ARGUMENT;

  // Convert first, normalise after: the second byte of a GBK or BIG5 character can be a backslash, but
  // never a slash.
  std::string utf8;
  while (!path.empty()) {
    const size_t length = std::min(path.find('/'), path.size() - 1) + 1;
    const auto component = ka_conv_path(path.substr(0, length));
    if (!component) return FAILURE;
    utf8 += *component;
    path.remove_prefix(length);
  }
  if (utf8.size() > MAX_SYSTEM_PATH_LENGTH) return BUFFER_OVERFLOW;
  return ka_format_filepath(utf8, converted);
}

std::string ka_join_path(std::string_view directory, std::string_view name) {
  std::string path{directory};
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path.append(name);
}

size_t ka_return_first_forbidden_char(std::string_view text) {
  const auto byte = static_cast<size_t>(std::ranges::find_if(text, is_forbidden_name_char) - text.begin());
  return std::min(byte, find_c1_control(text));
}

size_t find_control_character(std::string_view text) {
  const auto byte = static_cast<size_t>(std::ranges::find_if(text, is_control_byte) - text.begin());
  return std::min(byte, find_c1_control(text));
}

bool ka_is_file_name_valid(std::string_view name) {
  return !name.empty() && ka_return_first_forbidden_char(name) == name.size();
}

}  // namespace dravex
