// Files by name, directories and trees. Any thread.
//
// Paths pass through ka_format_conv_filepath (path.h), and failures are errno values unless said otherwise.
// A name of more than 255 bytes fails with ENAMETOOLONG. Tree walks never follow a symbolic link.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// True for anything of that name, a dangling link included.
[[nodiscard]] bool ka_file_exist(std::string_view path);
[[nodiscard]] bool ka_dir_exist(std::string_view path);
[[nodiscard]] bool ka_is_file_readable(std::string_view path);

// Whether the file is there: finished, under its temporary name, or finished and awaiting its final name.
[[nodiscard]] bool ka_is_task_file_exist(std::string_view directory, std::string_view name);

// FAILURE when the path cannot be inspected. The time is in seconds since the epoch.
result ka_get_file_size_and_modified_time(std::string_view path, uint64_t& size, uint32_t& modified_time);

// Never replaces: FAILURE when `to` exists, even if it appears during the call.
result ka_rename_file(std::string_view from, std::string_view to);

// Replaces `to` atomically; with a host's rename function, which never replaces, in two steps.
result ka_rename_over(std::string_view from, std::string_view to);

// Makes the creation, renaming or removal of `path` survive a power cut.
result ka_sync_parent_dir(std::string_view path);

result ka_delete_file(std::string_view path);

// FAILURE when the system refuses, as for ka_rmdir.
result ka_truncate(std::string_view path, uint64_t size);

// The room for unprivileged users; all ones from 4 TiB on.
result ka_get_free_disk(std::string_view path, uint32_t& free_kib);
[[nodiscard]] uint32_t saturated_kib(uint64_t blocks, uint64_t block_size);

// What a probe does with a probe file that it finds: one in a folder of others may be theirs, and stays; one
// in a folder that the caller alone uses was left by a kill during an earlier probe, and goes.
enum class found_probe : uint8_t { keep, remove };

// Creates and removes a probe file in the directory. FAILURE for an empty path.
result ka_test_path_writable(std::string_view directory, found_probe found = found_probe::keep);

// Makes missing parents too; an existing directory is success.
result ka_mkdir(std::string_view path);
result ka_ensure_path_exist(std::string_view path);

// Removes one empty directory. The path is used as it is.
result ka_rmdir(std::string_view path);

// Deletes a file, or a directory with all below it. The first failure ends the walk.
result ka_delete_dir(std::string_view path);

// The same for a directory only, whose path has at most 511 characters.
result ka_recursive_rmdir(std::string_view path);

// Removes the directories of a tree that hold no file. SUCCESS only when the root went too.
result ka_recursive_rm_empty_dir(std::string_view path);

// Adds the sizes of all entries below the directory, those of directories included.
result ka_get_sub_files_total_size(std::string_view directory, uint64_t& total);

// Counts all below the directory but directories.
[[nodiscard]] uint32_t ka_get_total_number_of_files_in_dir(std::string_view directory);

inline constexpr uint8_t ENTRY_IS_DIRECTORY = 1;
inline constexpr uint8_t ENTRY_IS_LINK = 2;

// Hosts receive arrays of these.
struct alignas(4) directory_entry {
  std::array<char, 516> name{};  // UTF-8, NUL-terminated
  uint8_t attributes = 0;
};
static_assert(sizeof(directory_entry) == 520);

// Lists one directory, whose path is used as it is, without "." and "..". With no room at all it only
// counts; with too little it fills what there is and answers BUFFER_OVERFLOW.
result ka_get_sub_files(std::string_view directory, std::span<directory_entry> entries, uint32_t& count);

}  // namespace dravex
