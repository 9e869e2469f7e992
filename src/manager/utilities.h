// Small functions of the manager: versions, file names from URLs and their tags, share links. They hold no
// state but the creation clock, and run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/data_manager/file_name.h"
#include "platform/result.h"

namespace dravex {

inline constexpr std::string_view MANAGER_VERSION = "1.5.1";
inline constexpr size_t TIME_TAG_SHORTEST = 3;  // digits between the tag's marks
inline constexpr size_t TIME_TAG_LONGEST = 10;
inline constexpr size_t NAME_LIMIT = 503;        // a name is shorter
inline constexpr size_t TAGGED_NAME_ROOM = 511;  // a name plus its tag
inline constexpr size_t LINUX_NAME_LIMIT = 255;
inline constexpr size_t SIDE_FILE_SUFFIX = 8;  // ".tud.cfg", the longest name the engine adds

// "1.5.1 -- " and the engine's version.
[[nodiscard]] std::string zo_get_version();
// 1.3.3 with a fourth part or later.
[[nodiscard]] bool zo_is_og_version_ok(std::string_view version);

// Milliseconds of the wall clock, but never the same value twice: two tasks made in one millisecond must
// differ in their tags and their keys.
[[nodiscard]] uint32_t zo_creation_clock();

// The name with "[_t<ms>_]" before its extension. INVALID_FILE_NAME when it would not fit.
result zo_tag_file_name(std::string_view name, std::string& tagged);
// The position and length of a time tag with 3 to 10 digits, searched after the tag's start.
[[nodiscard]] std::optional<std::pair<size_t, size_t>> zo_find_time_tag(std::string_view name);
// Without "_undef_dl" and the time tag.
[[nodiscard]] std::string zo_strip_name_marks(std::string_view name);

// The name that a URL gives, with the marks of a name that the host did not choose.
[[nodiscard]] std::optional<std::string> zo_get_file_name_from_url(std::string_view url);
// Forbidden bytes become '_'; INVALID_FILE_NAME for an empty name.
result zo_get_valid_name(std::string& name, std::string_view suffix);

// Whether the name is one entry of a directory: not empty, ".", ".." or too long, and without '/' or NUL.
[[nodiscard]] bool is_single_file_name(std::string_view name);

// A name that a host may give a task: not only dots, and without '/' or a control character, which the
// engine refuses when the task starts and a terminal would act on. Its length is checked elsewhere.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

// Whether a directory may take the downloads that a remote server asks for. The manager offers none.
result zo_get_disk_download_path(std::string_view directory);

// A share link of the file-sharing service: its pick code and kind (0 file, 1 folder).
result zo_parse_pickcode_url(std::string_view url, std::string& code, uint32_t& kind);

}  // namespace dravex
