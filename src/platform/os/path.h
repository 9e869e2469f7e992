// Paths and file names as text: nothing here touches the disk, and nothing refuses "..". Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t MAX_FILE_PATH_LENGTH = 1014;
inline constexpr size_t MAX_DIR_PATH_LENGTH = 511;
inline constexpr size_t MAX_SYSTEM_PATH_LENGTH = 1023;
inline constexpr size_t MAX_FILE_NAME_LENGTH = 502;

// Marks a file that is still being downloaded.
inline constexpr std::string_view TEMP_FILE_SUFFIX = ".tud";

// Besides these, every control character: a name from a server is shown in terminals and logs, where such
// bytes would act. NUL, tab, carriage return and line feed are control bytes too, and the C1 controls of a
// UTF-8 text (find_c1_control) are control characters of two bytes.
inline constexpr std::string_view FORBIDDEN_NAME_CHARS = "<>/\\|:\"*?";
inline constexpr unsigned char FIRST_PRINTABLE_BYTE = 0x20;
inline constexpr unsigned char DELETE_BYTE = 0x7F;

[[nodiscard]] constexpr bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < FIRST_PRINTABLE_BYTE || byte == DELETE_BYTE;
}

[[nodiscard]] constexpr bool is_forbidden_name_char(char c) {
  return is_control_byte(c) || FORBIDDEN_NAME_CHARS.find(c) != std::string_view::npos;
}

// Turns every run of '/' and '\' into one '/'. INVALID_ARGUMENT unless the path has 1 to 1023 characters.
result ka_format_filepath(std::string_view path, std::string& formatted);

// The same, ending in '/'. BUFFER_OVERFLOW when the path is longer than `max_length`, and
// NO_ROOM_FOR_SEPARATOR when only the '/' does not fit.
result ka_format_dirpath(std::string_view path, std::string& formatted,
                         size_t max_length = MAX_SYSTEM_PATH_LENGTH);

// Hosts know this failure by a code of the data manager's range.
inline constexpr result NO_ROOM_FOR_SEPARATOR = DM_ERR_MISSING_ARGUMENT;

// One name in UTF-8: as it is when it is well-formed, else converted from the code page it seems to be in.
[[nodiscard]] std::optional<std::string> ka_conv_path(std::string_view name);

// The path as the system gets it: UTF-8 and normalised. Components that are well-formed UTF-8 stay as they
// are. INVALID_ARGUMENT unless the path has 1 to 1014 characters and no NUL; BUFFER_OVERFLOW when the
// conversion makes it too long.
result ka_format_conv_filepath(std::string_view path, std::string& converted);

// Adds a '/' between the two unless the directory is empty or ends in one.
[[nodiscard]] std::string ka_join_path(std::string_view directory, std::string_view name);

// The offset of the first forbidden character, or the length of the text.
[[nodiscard]] size_t ka_return_first_forbidden_char(std::string_view text);

// The offset of the first control byte or C1 control, or the length of the text.
[[nodiscard]] size_t find_control_character(std::string_view text);

// Not empty, and free of forbidden characters.
[[nodiscard]] bool ka_is_file_name_valid(std::string_view name);

}  // namespace dravex
