// The operations of file.h that move whole buffers and whole files.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/system_call.h"

namespace dravex {
namespace {

constexpr size_t COPY_CHUNK_SIZE = 64_KiB;

// Repeats step(rest, position in the span, done) to the span's end. `stalled` answers a step that moves
// nothing.
template <typename Byte, typename Step>
result transfer_all(std::span<Byte> bytes, result stalled, Step step) {
  for (size_t at = 0; at < bytes.size();) {
    size_t done = 0;
    DRAVEX_TRY(step(bytes.subspan(at), at, done));
    if (done == 0) return stalled;
    at += done;
  }
  return SUCCESS;
}

template <typename Step>
result write_all(std::span<const uint8_t> data, Step step) {
  return transfer_all(data, from_errno(EIO), step);
}

enum class durability { synced, unsynced };

result write_new_file(std::string_view path, std::span<const uint8_t> content, durability kept) {
  // A leftover may be longer than the content, or be a link to somebody else's file.
  file_handle file;
  DRAVEX_TRY(ka_create_fresh(path, file));
  DRAVEX_TRY(write_all(content, [&](auto rest, size_t at, size_t& done) {
    return ka_pwrite_unflushed(file.get(), rest, at, done);
  }));
  if (kept == durability::unsynced) return ka_close_unsynced(file.release());
  // The built-in close syncs; a host's need not.
  if (is_available_ci(SLOT_CLOSE)) DRAVEX_TRY(ka_sync_file(file.get()));
  return file.close();
}

result replace_file(std::string_view path, std::string_view side_path, std::span<const uint8_t> content,
                    durability kept) {
  result code = write_new_file(side_path, content, kept);
  if (code == SUCCESS) code = ka_rename_over(side_path, path);
  if (code == SUCCESS) return kept == durability::synced ? ka_sync_parent_dir(path) : SUCCESS;
  ignore_result(ka_delete_file(side_path));
  return code;
}

result copy_content(int source, int target) {
  std::vector<uint8_t> chunk(COPY_CHUNK_SIZE);
  for (;;) {
    size_t size = 0;
    DRAVEX_TRY(system_transfer(size, [&] { return read(source, chunk.data(), chunk.size()); }));
    if (size == 0) return system_sync(target);
    DRAVEX_TRY(write_all(std::span{chunk}.first(size), [&](auto rest, size_t /*at*/, size_t& done) {
      return system_transfer(done, [&] { return write(target, rest.data(), rest.size()); });
    }));
  }
}

// A link names a file of its own, which the copy replaces.
bool names_file(const std::string& path, const struct stat& file) {
  struct stat named {};
  return lstat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

}  // namespace

result ka_pread_all(int file, std::span<uint8_t> buffer, uint64_t offset) {
  return transfer_all(buffer, END_OF_FILE, [&](auto rest, size_t at, size_t& done) {
    return ka_pread(file, rest, offset + at, done);
  });
}

result ka_write_all(int file, std::span<const uint8_t> data) {
  return write_all(data, [&](auto rest, size_t /*at*/, size_t& done) { return ka_write(file, rest, done); });
}

result ka_pwrite_all(int file, std::span<const uint8_t> data, uint64_t offset) {
  return write_all(
      data, [&](auto rest, size_t at, size_t& done) { return ka_pwrite(file, rest, offset + at, done); });
}

result write_behind_buffer::write(std::span<const uint8_t> data) {
  if (pending_.size() + data.size() > capacity_) DRAVEX_TRY(flush());
  if (data.size() > capacity_) return ka_write_all(file_, data);
  pending_.insert(pending_.end(), data.begin(), data.end());
  return SUCCESS;
}

result write_behind_buffer::flush() {
  return ka_write_all(file_, std::exchange(pending_, {}));
}

result ka_read_file(std::string_view path, size_t max_size, std::vector<uint8_t>& content) {
  file_handle file;
  DRAVEX_TRY(ka_open_ex(path, open_mode::READ_ONLY, file));
  uint64_t size = 0;
  DRAVEX_TRY(ka_filesize(file.get(), size));
  if (size > max_size) return BUFFER_OVERFLOW;
  content.resize(size);
  return ka_pread_all(file.get(), content, 0);
}

result ka_replace_file(std::string_view path, std::string_view side_path, std::span<const uint8_t> content) {
  return replace_file(path, side_path, content, durability::synced);
}

result ka_replace_file_unsynced(std::string_view path, std::string_view side_path,
                                std::span<const uint8_t> content) {
  return replace_file(path, side_path, content, durability::unsynced);
}

result ka_append(std::string_view path, std::span<const uint8_t> data) {
  file_handle file;
  DRAVEX_TRY(ka_open_ex(path, open_mode::APPEND, file));
  uint64_t end = 0;
  DRAVEX_TRY(ka_filesize(file.get(), end));
  DRAVEX_TRY(ka_pwrite_all(file.get(), data, end));
  return file.close();
}

result ka_copy_file(std::string_view source, std::string_view target) {
  std::string source_path;
  std::string target_path;
  DRAVEX_TRY(ka_format_conv_filepath(source, source_path));
  DRAVEX_TRY(ka_format_conv_filepath(target, target_path));

  // Making the target deletes what was there, so all that can be known is checked first.
  const system_handle from{open(source_path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (!from || fstat(from.get(), &status) < 0) return FAILURE;
  if (S_ISDIR(status.st_mode) || names_file(target_path, status)) return FAILURE;

  system_handle to{open_fresh(target_path.c_str(), O_WRONLY, status.st_mode & ACCESSPERMS)};
  if (!to || copy_content(from.get(), to.get()) != SUCCESS) return FAILURE;
  return to.close();
}

}  // namespace dravex
