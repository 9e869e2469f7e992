// The operations of directory.h that list a directory or walk a tree. They step from descriptor to
// descriptor, so a link that appears during a walk cannot lead it out of the tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/system_call.h"

namespace dravex {
namespace {

class open_directory {
 public:
  open_directory(int parent, const char* name, int flags) {
    system_handle handle{openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags)};
    if (handle) stream_.reset(fdopendir(handle.get()));
    if (stream_) static_cast<void>(handle.release());
  }

  explicit operator bool() const { return stream_ != nullptr; }
  [[nodiscard]] int descriptor() const { return dirfd(stream_.get()); }

  // Null at the end. Passes over "." and "..".
  const char* next_name() {
    while (const dirent* entry = readdir(stream_.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry->d_name;
    }
    return nullptr;
  }

 private:
  struct closer {
    void operator()(DIR* stream) const { closedir(stream); }
  };
  std::unique_ptr<DIR, closer> stream_;
};

struct tree_entry {
  int parent;
  const char* name;
  struct stat status {};

  [[nodiscard]] bool is_directory() const { return S_ISDIR(status.st_mode); }
  bool inspect() { return fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0; }
};

using visitor = std::function<result(const tree_entry&)>;

result walk_entry(tree_entry entry, size_t room, const visitor& visit);

// `room` is the number of characters by which the directory's path may still grow.
result walk_below(open_directory directory, size_t room, const visitor& visit) {
  if (!directory) return FAILURE;
  while (const char* name = directory.next_name()) {
    const size_t length = std::string_view{name}.size() + 1;
    if (length > room) return BUFFER_OVERFLOW;
    DRAVEX_TRY(walk_entry({directory.descriptor(), name}, room - length, visit));
  }
  return SUCCESS;
}

// Visits all below the entry, then the entry itself.
result walk_entry(tree_entry entry, size_t room, const visitor& visit) {
  if (!entry.inspect()) return FAILURE;
  if (entry.is_directory()) DRAVEX_TRY(walk_below({entry.parent, entry.name, O_NOFOLLOW}, room, visit));
  return visit(entry);
}

// Drops a final '/', which would make the system follow a root that is a link.
result format_root(std::string_view path, std::string& root) {
  DRAVEX_TRY(ka_format_conv_filepath(path, root));
  if (root.size() > 1 && root.ends_with('/')) root.pop_back();
  return SUCCESS;
}

// For walks that change nothing, whose root may well be a link to the directory that the caller means.
result survey(std::string_view directory, const visitor& visit) {
  std::string root;
  DRAVEX_TRY(format_root(directory, root));
  return walk_below({AT_FDCWD, root.c_str(), 0}, MAX_SYSTEM_PATH_LENGTH - root.size(), visit);
}

result remove_entry(const tree_entry& entry) {
  return errno_if_failed(unlinkat(entry.parent, entry.name, entry.is_directory() ? AT_REMOVEDIR : 0));
}

result remove_if_empty_directory(const tree_entry& entry) {
  const result code = entry.is_directory() ? remove_entry(entry) : SUCCESS;
  return code == from_errno(ENOTEMPTY) ? SUCCESS : code;
}

uint8_t attributes_of(tree_entry entry) {
  if (!entry.inspect()) return 0;
  if (S_ISLNK(entry.status.st_mode)) return ENTRY_IS_LINK;
  return entry.is_directory() ? ENTRY_IS_DIRECTORY : 0;
}

}  // namespace

result ka_delete_dir(std::string_view path) {
  std::string root;
  DRAVEX_TRY(format_root(path, root));
  return walk_entry({AT_FDCWD, root.c_str()}, MAX_SYSTEM_PATH_LENGTH - root.size(), remove_entry);
}

result ka_recursive_rmdir(std::string_view path) {
  std::string root;
  DRAVEX_TRY(format_root(path, root));
  if (root.size() > MAX_DIR_PATH_LENGTH) return BUFFER_OVERFLOW;
  DRAVEX_TRY(
      walk_below({AT_FDCWD, root.c_str(), O_NOFOLLOW}, MAX_DIR_PATH_LENGTH - root.size(), remove_entry));
  return errno_if_failed(rmdir(root.c_str()));
}

result ka_recursive_rm_empty_dir(std::string_view path) {
  std::string root;
  DRAVEX_TRY(format_root(path, root));
  open_directory directory{AT_FDCWD, root.c_str(), O_NOFOLLOW};
  if (!directory) return from_errno();
  DRAVEX_TRY(
      walk_below(std::move(directory), MAX_SYSTEM_PATH_LENGTH - root.size(), remove_if_empty_directory));
  const result code = errno_if_failed(rmdir(root.c_str()));
  return code == from_errno(ENOTEMPTY) ? FAILURE : code;
}

result ka_get_sub_files_total_size(std::string_view directory, uint64_t& total) {
  return survey(directory, [&](const tree_entry& entry) {
    total += static_cast<uint64_t>(entry.status.st_size);
    return SUCCESS;
  });
}

uint32_t ka_get_total_number_of_files_in_dir(std::string_view directory) {
  uint32_t count = 0;
  ignore_result(survey(directory, [&](const tree_entry& entry) {
    if (!entry.is_directory()) ++count;
    return SUCCESS;
  }));
  return count;
}

result ka_get_sub_files(std::string_view directory, std::span<directory_entry> entries, uint32_t& count) {
  count = 0;
  std::ranges::fill(entries, directory_entry{});
  if (directory.empty() || directory.size() > MAX_DIR_PATH_LENGTH) return INVALID_ARGUMENT;
  open_directory listed{AT_FDCWD, std::string{directory}.c_str(), 0};
  if (!listed) return FAILURE;

  result last_conversion = SUCCESS;
  while (const char* name = listed.next_name()) {
    if (!entries.empty()) {
      if (count == entries.size()) return BUFFER_OVERFLOW;
      const auto utf8 = ka_conv_path(name);
      last_conversion = utf8 ? SUCCESS : FAILURE;
      if (!utf8) continue;
      if (utf8->size() > MAX_DIR_PATH_LENGTH) return BUFFER_OVERFLOW;
      std::ranges::copy(*utf8, entries[count].name.begin());
      entries[count].attributes = attributes_of({listed.descriptor(), name});
    }
    ++count;
  }
  return last_conversion;
}

}  // namespace dravex
