// Where a pick-code item's file goes, and the names it carries while it downloads and when done.
#include "control/pickcode_task/pickcode_files.h"

#include <limits>

#include "manager/utilities.h"
#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/text/utf8.h"

namespace dravex {
namespace {

constexpr size_t EXTENSION_LIMIT = 128;
constexpr size_t LONG_PATH = 483;
constexpr size_t SHORT_PARENT = 229;
constexpr size_t CUT_PATH = 230;
constexpr size_t FOLDER_NAME_LIMIT = 255;
constexpr size_t FOLDER_PATH_ROOM = 510;
constexpr size_t FINAL_EXTENSION_REACH = 14;
constexpr size_t ASIDE_EXTENSION_LIMIT = 16;

bool taken(const std::string& path) {
  return ka_file_exist(path) || ka_dir_exist(path);
}

}  // namespace

bool stays_inside(std::string_view path) {
  while (!path.empty()) {
    const size_t end = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, end);
    if (part == "." || part == "..") return false;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return true;
}

result disk_full_as_pickcode(result code) {
  return code == result{ENOSPC} || code == result{EDQUOT} ? PICKCODE_DISK_FULL : code;
}

result pickcode_task_get_parent_path(std::string_view save_directory, bool folder_task,
                                     std::string_view folder_name, std::string_view relative_path,
                                     std::string& parent) {
  if (folder_task && (!is_single_component(folder_name) || !stays_inside(relative_path)))
    return PICKCODE_BAD_NAME;
  parent = save_directory;
  if (folder_task) {
    parent.append(folder_name).append("/");
    if (!relative_path.empty()) parent.append(relative_path).append("/");
  }
  return parent.size() <= PICKCODE_PATH_LIMIT ? SUCCESS : PICKCODE_BAD_NAME;
}

result pickcode_task_build_file_name(const std::string& parent, pickcode_item& item) {
  if (item.name.empty() || item.name_built) return SUCCESS;
  if (item.local_path.size() > PICKCODE_PATH_LIMIT) return PICKCODE_BAD_NAME;
  std::string_view base = item.name;
  std::string_view extension;
  if (const size_t dot = base.rfind('.');
      dot != std::string_view::npos && base.size() - dot <= EXTENSION_LIMIT) {
    extension = base.substr(dot);
    base = base.substr(0, dot);
  }
  if (parent.size() + base.size() + extension.size() >= LONG_PATH && parent.size() <= SHORT_PARENT) {
    const size_t used = extension.size() + parent.size();
    base = cut_at_character(base, used >= CUT_PATH ? 0 : CUT_PATH - used);
  }
  const std::string download_name = std::string{base} + std::string{extension} + "(" + item.pick_code + ")";
  if (parent.size() + download_name.size() > PICKCODE_PATH_LIMIT) return PICKCODE_BAD_NAME;
  item.local_path = parent + download_name;
  item.name = download_name;
  item.name_built = true;
  return SUCCESS;
}

result pickcode_task_build_folder_name(const std::string& save_directory, pickcode_item& item) {
  if (item.name.empty() || item.name_built) return SUCCESS;
  const std::string name{cut_at_character(item.name, FOLDER_NAME_LIMIT)};
  if (save_directory.size() > PICKCODE_PATH_LIMIT || save_directory.size() + name.size() > FOLDER_PATH_ROOM) {
    return PICKCODE_BAD_NAME;
  }
  std::string unique = name;
  for (uint32_t counter = 1; taken(save_directory + unique); ++counter) {
    unique = name + "(" + std::to_string(counter) + ")";
  }
  if (save_directory.size() + unique.size() > FOLDER_PATH_ROOM) return PICKCODE_BAD_NAME;
  item.local_path = save_directory + unique;
  item.name = unique;
  item.name_built = true;
  return SUCCESS;
}

std::string pickcode_final_name(const std::string& parent, std::string_view download_name) {
  const size_t open = download_name.rfind('(');
  if (open == std::string_view::npos) return std::string{download_name};
  std::string_view base = download_name.substr(0, open);
  std::string_view extension;
  if (const size_t dot = base.rfind('.');
      dot != std::string_view::npos && open - dot <= FINAL_EXTENSION_REACH) {
    extension = base.substr(dot);
    base = base.substr(0, dot);
  }
  std::string final_name = std::string{base} + std::string{extension};
  for (uint32_t counter = 1; ka_is_task_file_exist(parent, final_name); ++counter) {
    final_name = std::string{base} + " (" + std::to_string(counter) + ")" + std::string{extension};
  }
  return final_name;
}

result pickcode_task_rename_available_file_name(const std::string& parent, std::string_view download_name,
                                                std::string& final_name) {
  if (!is_single_component(download_name)) return PICKCODE_BAD_NAME;
  final_name = pickcode_final_name(parent, download_name);
  if (final_name == download_name) return SUCCESS;
  const std::string old_path = parent + std::string{download_name};
  // An engine download ends under its name with ".tmp"; a small download under the name itself.
  if (ka_rename_file(old_path + ".tmp", parent + final_name) == SUCCESS) return SUCCESS;
  return ka_rename_file(old_path, parent + final_name);
}

result pickcode_task_mkdir(std::string_view path) {
  const result made = ka_mkdir(path);
  if (made == result{ENOSPC} || made == result{EDQUOT}) return PICKCODE_DISK_FULL;
  // A file where a directory must go: the caller moves it aside and tries again.
  if (made == result{ENOTDIR} || made == result{EEXIST}) return PICKCODE_MKDIR_FAILED;
  if (made != SUCCESS) return made;
  return ka_dir_exist(path) ? SUCCESS : PICKCODE_MKDIR_FAILED;
}

result pickcode_task_dir_exist_same_filename(std::string_view base, std::string_view path) {
  while (path.ends_with('/') || path.ends_with('\\')) path.remove_suffix(1);
  if (!path.starts_with(base)) return PICKCODE_MKDIR_FAILED;
  for (size_t end = base.size(); end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string blocker{path.substr(0, end)};
    if (end == 0 || !ka_file_exist(blocker) || ka_dir_exist(blocker)) continue;
    const size_t name_start = blocker.rfind('/') + 1;
    std::string_view stem = blocker;
    std::string_view extension;
    if (const size_t dot = stem.rfind('.');
        dot != std::string_view::npos && dot > name_start && stem.size() - dot <= ASIDE_EXTENSION_LIMIT) {
      extension = stem.substr(dot);
      stem = stem.substr(0, dot);
    }
    std::string aside;
    for (uint32_t counter = 1; aside.empty() || ka_file_exist(aside); ++counter) {
      aside = std::string{stem} + "(" + std::to_string(counter) + ")" + std::string{extension};
    }
    DRAVEX_TRY(ka_rename_file(blocker, aside));
  }
  return SUCCESS;
}

result pickcode_task_make_dir(std::string_view base, std::string_view path) {
  const result made = pickcode_task_mkdir(path);
  if (made != PICKCODE_MKDIR_FAILED) return made;
  DRAVEX_TRY(pickcode_task_dir_exist_same_filename(base, path));
  return pickcode_task_mkdir(path);
}

result write_small_file(const std::string& path, std::string_view body, uint64_t expected_size) {
  if (body.size() != expected_size) return PICKCODE_TRANSFER_FAILED;
  file_handle file;
  DRAVEX_TRY(disk_full_as_pickcode(ka_create_fresh(path, file)));
  DRAVEX_TRY(disk_full_as_pickcode(ka_pwrite_all(file.get(), bytes_of(body), 0)));
  return disk_full_as_pickcode(file.close());
}

bool has_room_for(uint32_t free_kib, uint64_t size) {
  const uint64_t needed = size >> 10;
  return needed <= std::numeric_limits<uint32_t>::max() && free_kib > needed;
}

bool is_single_component(std::string_view name) {
  // The paths of the file functions take a backslash for a separator too.
  return is_single_file_name(name) && name.find('\\') == std::string_view::npos;
}

bool is_download_name(std::string_view name, std::string_view pick_code) {
  const std::string suffix = "(" + std::string{pick_code} + ")";
  return !pick_code.empty() && name.size() > suffix.size() && name.ends_with(suffix);
}

}  // namespace dravex
