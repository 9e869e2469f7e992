// Local file names made from URLs, and the suffixes that mark a binary file. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravex {

// The first known binary or media suffix that occurs anywhere in the text, in any case.
[[nodiscard]] std::optional<std::string_view> find_binary_suffix(std::string_view text);

[[nodiscard]] inline bool ka_is_binary_file(std::string_view text) {
  return find_binary_suffix(text).has_value();
}

// False for "", "." and "..", which joined to a directory give no entry inside it.
[[nodiscard]] constexpr bool names_an_entry(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

// True for "" too: ".." and "..." are no names of files, and a name that a server or link gives so is
// taken as none.
[[nodiscard]] constexpr bool is_only_dots(std::string_view name) {
  return name.find_first_not_of('.') == std::string_view::npos;
}

// Turns each character that ka_is_file_name_valid forbids into one '_'.
[[nodiscard]] std::string replace_forbidden_bytes(std::string_view name);

// Turns every control byte, and each C1 control, into one stand-in, and leaves the other forbidden
// characters.
[[nodiscard]] std::string replace_control_characters(std::string_view text, char stand_in);

// Decodes the name, cuts it at ';' and appends the suffix unless the name has it. Of a name with slashes the
// last part is kept, with its '/': check the answer with ka_is_file_name_valid. Empty for an empty name.
[[nodiscard]] std::string ka_decode_file_name(std::string_view name, std::string_view suffix = {});

// Replaces forbidden bytes and appends the suffix unless the name has it. Never empty, "." or "..".
[[nodiscard]] std::string ka_get_valid_name(std::string_view name, std::string_view suffix = {});

// A valid name of at most MAX_FILE_NAME_LENGTH bytes; nothing when the URL does not parse.
[[nodiscard]] std::optional<std::string> ka_get_file_name_from_url(std::string_view text);

}  // namespace dravex
