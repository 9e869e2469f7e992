// Files by name, directories and trees.
#include "platform/os/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/bytes.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/system_call.h"

namespace dravex {
namespace {

constexpr mode_t NEW_DIRECTORY_PERMISSIONS = 0777;
constexpr std::string_view WRITE_PROBE_NAME = "ogm_test_0";
// A finished download, until its final name is given; the record of a download beside its ".tud" file.
constexpr std::string_view FINISHED_FILE_SUFFIX = ".tmp";
constexpr std::string_view RECORD_SUFFIX = ".cfg";

// Runs a system call on the converted path.
template <typename Call>
result call_on_path(std::string_view path, Call call) {
  std::string converted;
  DRAVEX_TRY(ka_format_conv_filepath(path, converted));
  return errno_if_failed(retry_interrupted([&] { return call(converted.c_str()); }));
}

bool is_directory(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Some file systems cannot rename without replacing. A hard link refuses an existing name just as surely;
// where there are no links either, looking first is the best that is left.
int rename_unless_present(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) == 0) return unlink(from);
  if (struct stat status{}; lstat(to, &status) != 0) return rename(from, to);
  errno = EEXIST;
  return -1;
}

result system_rename(std::string_view from, std::string_view to, int (*call)(const char*, const char*)) {
  std::string target;
  DRAVEX_TRY(ka_format_conv_filepath(to, target));
  return call_on_path(from, [&](const char* source) { return call(source, target.c_str()); });
}

// The path ends in '/'.
result make_directories(const std::string& path) {
  if (mkdir(path.c_str(), NEW_DIRECTORY_PERMISSIONS) == 0) return SUCCESS;
  if (errno == ENOENT) {
    const size_t parent_end = path.rfind('/', path.size() - 2);
    if (parent_end == std::string::npos) return BAD_DIR_PATH;
    DRAVEX_TRY(make_directories(path.substr(0, parent_end + 1)));
    if (mkdir(path.c_str(), NEW_DIRECTORY_PERMISSIONS) == 0) return SUCCESS;
  }
  if (errno != EEXIST) return from_errno();
  return is_directory(path.c_str()) ? SUCCESS : from_errno(ENOTDIR);
}

}  // namespace

bool ka_file_exist(std::string_view path) {
  if (const auto host = ci_ptr(SLOT_EXISTS)) return host(std::string{path}.c_str()) != 0;
  struct stat status {};
  return call_on_path(path, [&](const char* name) { return lstat(name, &status); }) == SUCCESS;
}

bool ka_dir_exist(std::string_view path) {
  if (is_available_ci(SLOT_EXISTS)) return ka_file_exist(path);
  std::string converted;
  return ka_format_conv_filepath(path, converted) == SUCCESS && is_directory(converted.c_str());
}

bool ka_is_file_readable(std::string_view path) {
  file_handle file;
  return ka_open_ex(path, open_mode::READ_ONLY, file) == SUCCESS;
}

bool ka_is_task_file_exist(std::string_view directory, std::string_view name) {
  const std::string path = ka_join_path(directory, name);
  if (ka_file_exist(path) || ka_file_exist(path + std::string{TEMP_FILE_SUFFIX})) return true;
  // A finished file holds its name too, or a second download of the name would finish in its place. Unless
  // the download's record is still beside it: a run killed after the rename left both, and that download
  // goes on under its name.
  return ka_file_exist(path + std::string{FINISHED_FILE_SUFFIX}) &&
         !ka_file_exist(path + std::string{TEMP_FILE_SUFFIX} + std::string{RECORD_SUFFIX});
}

result ka_get_file_size_and_modified_time(std::string_view path, uint64_t& size, uint32_t& modified_time) {
  if (const auto host = ci_ptr(SLOT_SIZE_AND_TIME))
    return result{host(std::string{path}.c_str(), &size, &modified_time)};
  std::string converted;
  DRAVEX_TRY(ka_format_conv_filepath(path, converted));
  struct stat status {};
  if (stat(converted.c_str(), &status) < 0) return FAILURE;
  size = static_cast<uint64_t>(status.st_size);
  modified_time = static_cast<uint32_t>(status.st_mtime);
  return SUCCESS;
}

result ka_rename_file(std::string_view from, std::string_view to) {
  if (const auto host = ci_ptr(SLOT_RENAME))
    return result{host(std::string{from}.c_str(), std::string{to}.c_str())};
  const result code = system_rename(from, to, rename_unless_present);
  return code == from_errno(EEXIST) ? FAILURE : code;
}

result ka_rename_over(std::string_view from, std::string_view to) {
  if (!is_available_ci(SLOT_RENAME)) return system_rename(from, to, rename);
  const result code = ka_rename_file(from, to);
  const bool in_the_way =
      (code == FAILURE || code == from_errno(EEXIST)) && ka_file_exist(from) && ka_file_exist(to);
  if (!in_the_way) return code;
  DRAVEX_TRY(ka_delete_file(to));
  return ka_rename_file(from, to);
}

result ka_sync_parent_dir(std::string_view path) {
  if (files_are_the_hosts()) return SUCCESS;
  std::string parent;
  DRAVEX_TRY(ka_format_conv_filepath(path, parent));
  parent.erase(parent.rfind('/') + 1).append(".");
  const system_handle directory{open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // A drop folder may be written but not read, and then nobody can sync it.
  if (!directory) return errno == EACCES ? SUCCESS : from_errno();
  return system_sync(directory.get());
}

result ka_delete_file(std::string_view path) {
  if (const auto host = ci_ptr(SLOT_DELETE_FILE)) return result{host(std::string{path}.c_str())};
  return call_on_path(path, unlink);
}

result ka_truncate(std::string_view path, uint64_t size) {
  std::string converted;
  DRAVEX_TRY(ka_format_conv_filepath(path, converted));
  return retry_interrupted([&] { return truncate(converted.c_str(), static_cast<off_t>(size)); }) == 0
             ? SUCCESS
             : FAILURE;
}

uint32_t saturated_kib(uint64_t blocks, uint64_t block_size) {
  constexpr uint64_t MAX_KIB = std::numeric_limits<uint32_t>::max();
  if (block_size != 0 && blocks > MAX_KIB * 1_KiB / block_size) return MAX_KIB;
  return static_cast<uint32_t>(blocks * block_size / 1_KiB);
}

result ka_get_free_disk(std::string_view path, uint32_t& free_kib) {
  free_kib = 0;
  struct statfs volume {};
  DRAVEX_TRY(call_on_path(path, [&](const char* name) { return statfs(name, &volume); }));
  free_kib = saturated_kib(volume.f_bavail, static_cast<uint64_t>(volume.f_bsize));
  return SUCCESS;
}

result ka_test_path_writable(std::string_view directory, found_probe found) {
  if (directory.empty()) return FAILURE;
  const std::string probe = ka_join_path(directory, WRITE_PROBE_NAME);
  const bool is_ours = found == found_probe::remove || !ka_file_exist(probe);
  file_handle file;
  DRAVEX_TRY(ka_open_ex(probe, open_mode::CREATE, file));
  file.reset();
  if (is_ours) ignore_result(ka_delete_file(probe));
  return SUCCESS;
}

result ka_mkdir(std::string_view path) {
  if (const auto host = ci_ptr(SLOT_MKDIR)) return result{host(std::string{path}.c_str())};
  // The limit counts the caller's characters, so it is checked before the conversion.
  std::string directory;
  DRAVEX_TRY(ka_format_dirpath(path, directory, MAX_DIR_PATH_LENGTH));
  DRAVEX_TRY(ka_format_conv_filepath(path, directory));
  return make_directories(ka_join_path(directory, ""));
}

result ka_ensure_path_exist(std::string_view path) {
  const std::string directory = ka_join_path(path, "");
  return ka_dir_exist(directory) ? SUCCESS : ka_mkdir(directory);
}

result ka_rmdir(std::string_view path) {
  const std::string name{path};
  if (const auto host = ci_ptr(SLOT_RMDIR)) return result{host(name.c_str())};
  if (name.empty() || name.size() > MAX_DIR_PATH_LENGTH) return INVALID_ARGUMENT;
  return rmdir(name.c_str()) == 0 ? SUCCESS : FAILURE;
}

}  // namespace dravex
