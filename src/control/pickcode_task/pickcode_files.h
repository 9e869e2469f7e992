// Where a pick-code item's file goes, the names it carries while it downloads and when it is done, and the
// writing of a small file's body. Manager thread, except write_small_file, which the core thread calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control/pickcode_task/pickcode_parser.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t PICKCODE_PATH_LIMIT = 511;
inline constexpr uint64_t SMALL_FILE_LIMIT = 65535;

// The folder of an item's file: the save directory, and for a folder task the folder's name and the item's
// relative path. PICKCODE_BAD_NAME when it does not fit.
result pickcode_task_get_parent_path(std::string_view save_directory, bool folder_task,
                                     std::string_view folder_name, std::string_view relative_path,
                                     std::string& parent);

// The name under which a file item downloads, "name(code)", its base cut at a character boundary so that
// the path fits; and the local path. PICKCODE_BAD_NAME when nothing fits.
result pickcode_task_build_file_name(const std::string& parent, pickcode_item& item);

// A folder item's directory in the save directory: its name, or "name(1)", "name(2)", ... beside others.
result pickcode_task_build_folder_name(const std::string& save_directory, pickcode_item& item);

// The name of a done file: its download name without the code, "base (1).ext" and so on when taken.
[[nodiscard]] std::string pickcode_final_name(const std::string& parent, std::string_view download_name);
// Renames the done file to its final name, which it answers. PICKCODE_BAD_NAME for a name that is not one
// entry of the folder, which a stored row may hold.
result pickcode_task_rename_available_file_name(const std::string& parent, std::string_view download_name,
                                                std::string& final_name);

// Makes the directory and its parents: PICKCODE_DISK_FULL when the disk is full, PICKCODE_MKDIR_FAILED when
// it is not there afterwards.
result pickcode_task_mkdir(std::string_view path);

// Moves aside every file that stands where a directory of `path` below `base` must go, to the first free
// "name(1).ext", "name(2).ext", ...: such a file may be the user's, so it is renamed, never deleted.
result pickcode_task_dir_exist_same_filename(std::string_view base, std::string_view path);

// Makes the directory, moving a blocking file below `base` aside first when one is in the way.
result pickcode_task_make_dir(std::string_view base, std::string_view path);

// Writes a small download whole: PICKCODE_TRANSFER_FAILED unless the body has the item's size, and
// PICKCODE_DISK_FULL when the disk is full. A file that was there is replaced, not extended.
result write_small_file(const std::string& path, std::string_view body, uint64_t expected_size);

// Whether the free space of a folder is more than the item needs; sizes beyond 32-bit KiB never fit.
[[nodiscard]] bool has_room_for(uint32_t free_kib, uint64_t size);

// Whether a stored name may be joined to a directory and renamed or deleted there: one entry of it, as the
// names that a host gives must be.
[[nodiscard]] bool is_single_component(std::string_view name);

// Whether every part of a stored relative path stays where it is: rows come from replies that came over
// plain HTTP.
[[nodiscard]] bool stays_inside(std::string_view path);

// Whether the name is one that a file downloads under, "name(code)", rather than its final one.
[[nodiscard]] bool is_download_name(std::string_view name, std::string_view pick_code);

// Maps the system's disk-full answers to the pick-code code that fails every pending item.
[[nodiscard]] result disk_full_as_pickcode(result code);

}  // namespace dravex
