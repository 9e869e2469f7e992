// Chooses a download's file name from what its creator, its server and its URL say. The suffix tests also
// serve the HTTP pipe and the manager. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr std::string_view TIME_TAG_START = "[_t";
inline constexpr std::string_view TIME_TAG_END = "_]";
inline constexpr std::string_view UNDEFINED_NAME_MARK = "_undef_dl";

inline constexpr size_t SYSTEM_NAME_LIMIT = 255;  // Linux ends a name there
// The longest a download adds: it writes ".tud", ".tud.cfg", ".tud.new" (the next record) and ".tmp".
inline constexpr std::string_view LONGEST_WORKING_SUFFIX = ".tud.cfg";
inline constexpr size_t MAX_WORKING_NAME_LENGTH = SYSTEM_NAME_LIMIT - LONGEST_WORKING_SUFFIX.size();

// The last dot and what follows; empty for a name without a dot.
[[nodiscard]] std::string_view get_file_suffix(std::string_view name);

// Whether the table holds the suffix, which may come with its dot, in any case.
[[nodiscard]] bool is_listed_suffix(std::string_view suffix, std::span<const std::string_view> table);

// Whether the engine knows the suffix. A lone dot counts.
[[nodiscard]] bool is_valid_suffix(std::string_view suffix);

// The name has a known suffix, or a dot and a long group in parentheses at its end.
[[nodiscard]] bool is_excellent_filename(std::string_view name);

// The name has a suffix of 1 to 5 bytes.
[[nodiscard]] bool is_excellent_filename_ex(std::string_view name);

// Each may be empty.
struct name_sources {
  std::string user_name;
  std::string server_name;
  std::string origin_url;
  std::string suffix;  // with or without its dot
  uint32_t now_ms = 0;
};

// At most `room` bytes, cut between UTF-8 characters. A longer name gives way before its marks, time tag and
// extension, which stay whole; one without a short extension loses its end.
[[nodiscard]] std::string fit_file_name(std::string_view name, size_t room = MAX_WORKING_NAME_LENGTH);

// A name of one path component, without ".tud". Nothing when no source gives one. A name that the server gave
// fits MAX_WORKING_NAME_LENGTH; one from the host or the URL is kept, and fails when it is too long.
[[nodiscard]] std::optional<std::string> choose_file_name(const name_sources& sources);

// The name itself, or the first free one of "base(1).ext", "base(2).ext" and so on. A number takes its room
// from the base, so that a name that fits MAX_WORKING_NAME_LENGTH still does.
[[nodiscard]] std::string number_file_name(const std::string& name,
                                           const std::function<bool(const std::string&)>& is_taken);

}  // namespace dravex
