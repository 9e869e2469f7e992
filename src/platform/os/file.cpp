// Open files and their contents.
#include "platform/os/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/os/system_call.h"

namespace dravex {
namespace {

constexpr mode_t NEW_FILE_PERMISSIONS = 0644;
constexpr size_t FLUSH_TABLE_SIZE = 11;
constexpr uint64_t FLUSH_INTERVAL = 1_MiB;
constexpr uint64_t ENLARGE_STEP = 1_MiB;
constexpr uint64_t ENLARGE_BOUNDARY = 16_MiB;

struct flush_entry {
  int file = NO_DESCRIPTOR;
  uint64_t unflushed = 0;
};

struct file_state {
  std::mutex flush_lock;
  std::array<flush_entry, FLUSH_TABLE_SIZE> flush_table;
  std::shared_mutex size_lock;  // shared by positional writes, and held alone by extend_by_writing
};
file_state g_files;

flush_entry& flush_entry_of(int file) {
  return g_files.flush_table[static_cast<unsigned>(file) % FLUSH_TABLE_SIZE];
}

// Counts a write, and answers whether the file is due for a sync. A file whose entry is taken always is.
bool count_write(int file, size_t size) {
  const std::scoped_lock lock{g_files.flush_lock};
  flush_entry& entry = flush_entry_of(file);
  if (entry.file == NO_DESCRIPTOR) entry.file = file;
  if (entry.file != file) return true;
  const bool due = entry.unflushed >= FLUSH_INTERVAL;
  entry.unflushed = due ? 0 : entry.unflushed + size;
  return due;
}

void forget_writes(int file) {
  const std::scoped_lock lock{g_files.flush_lock};
  if (flush_entry& entry = flush_entry_of(file); entry.file == file) entry = {};
}

// Nothing was written through such a descriptor, so a sync at its close would only wait for others' writes.
bool is_read_only(int file) {
  const int flags = fcntl(file, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDONLY;
}

int system_flags(open_mode mode) {
  switch (mode) {
    case open_mode::READ_ONLY: return O_RDONLY;
    case open_mode::WRITE_ONLY: return O_WRONLY;
    case open_mode::CREATE:
    case open_mode::APPEND: return O_RDWR | O_CREAT;
    case open_mode::READ_WRITE: break;
  }
  return O_RDWR;
}

// The host's reads and writes count in 32 bits.
template <typename Function, typename Byte, typename... Offset>
result host_transfer(Function host, size_t& done, int file, std::span<Byte> bytes, Offset... offset) {
  const auto length =
      static_cast<uint32_t>(std::min<size_t>(bytes.size(), std::numeric_limits<int32_t>::max()));
  uint32_t count = 0;
  const result code{host(file, bytes.data(), length, offset..., &count)};
  done = std::min(count, length);
  return code;
}

result write_at(int file, std::span<const uint8_t> data, uint64_t offset, size_t& done) {
  if (const auto host = ci_ptr(SLOT_PWRITE)) return host_transfer(host, done, file, data, offset);
  return system_transfer(done,
                         [&] { return pwrite(file, data.data(), data.size(), static_cast<off_t>(offset)); });
}

// Between reading the size and writing the last byte, no other write may land there.
result extend_by_writing(int file, uint64_t size) {
  const std::scoped_lock lock{g_files.size_lock};
  uint64_t current = 0;
  DRAVEX_TRY(ka_filesize(file, current));
  if (current >= size) return SUCCESS;
  constexpr std::array<uint8_t, 1> ZERO{};
  size_t done = 0;
  return write_at(file, ZERO, size - ZERO.size(), done);
}

result allocate(int file, uint64_t begin, uint64_t end) {
  if (begin >= end) return SUCCESS;
  if (!files_are_the_hosts()) {
    const result code = errno_if_failed(retry_interrupted(
        [&] { return fallocate(file, 0, static_cast<off_t>(begin), static_cast<off_t>(end - begin)); }));
    if (code != from_errno(EOPNOTSUPP) && code != from_errno(ENOSYS)) return code;
  }
  return extend_by_writing(file, end);
}

}  // namespace

result ka_open_ex(std::string_view path, open_mode mode, file_handle& file) {
  int opened = NO_DESCRIPTOR;
  if (const auto host = ci_ptr(SLOT_OPEN)) {
    DRAVEX_TRY(result{host(std::string{path}.c_str(), static_cast<uint32_t>(mode), &opened)});
  } else {
    std::string converted;
    DRAVEX_TRY(ka_format_conv_filepath(path, converted));
    opened = retry_interrupted(
        [&] { return open(converted.c_str(), system_flags(mode) | O_CLOEXEC, NEW_FILE_PERMISSIONS); });
    DRAVEX_TRY(errno_if_failed(opened));
  }
  file.reset(opened);
  return SUCCESS;
}

result ka_create_fresh(std::string_view path, file_handle& file) {
  if (is_available_ci(SLOT_OPEN)) {
    // The host's open knows no flag that refuses a link.
    if (ka_file_exist(path)) DRAVEX_TRY(ka_delete_file(path));
    return ka_open_ex(path, open_mode::CREATE, file);
  }
  std::string converted;
  DRAVEX_TRY(ka_format_conv_filepath(path, converted));
  const int opened = open_fresh(converted.c_str(), O_RDWR, NEW_FILE_PERMISSIONS);
  DRAVEX_TRY(errno_if_failed(opened));
  file.reset(opened);
  return SUCCESS;
}

result ka_close_ex(int file) {
  forget_writes(file);
  if (const auto host = ci_ptr(SLOT_CLOSE)) return result{host(file)};
  const result synced = is_read_only(file) ? SUCCESS : system_sync(file);
  const result closed = system_close(file);
  return synced != SUCCESS ? synced : closed;
}

result ka_close_unsynced(int file) {
  forget_writes(file);
  if (const auto host = ci_ptr(SLOT_CLOSE)) return result{host(file)};
  return system_close(file);
}

result ka_read(int file, std::span<uint8_t> buffer, size_t& done) {
  if (const auto host = ci_ptr(SLOT_READ)) return host_transfer(host, done, file, buffer);
  return system_transfer(done, [&] { return read(file, buffer.data(), buffer.size()); });
}

result ka_pread(int file, std::span<uint8_t> buffer, uint64_t offset, size_t& done) {
  if (const auto host = ci_ptr(SLOT_PREAD)) return host_transfer(host, done, file, buffer, offset);
  return system_transfer(
      done, [&] { return pread(file, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
}

result ka_write(int file, std::span<const uint8_t> data, size_t& done) {
  if (const auto host = ci_ptr(SLOT_WRITE)) return host_transfer(host, done, file, data);
  const result written = system_transfer(done, [&] { return write(file, data.data(), data.size()); });
  const result synced = system_sync(file);
  return written != SUCCESS ? written : synced;
}

result ka_pwrite(int file, std::span<const uint8_t> data, uint64_t offset, size_t& done) {
  DRAVEX_TRY(ka_pwrite_unflushed(file, data, offset, done));
  return !is_available_ci(SLOT_PWRITE) && count_write(file, done) ? system_sync(file) : SUCCESS;
}

result ka_pwrite_unflushed(int file, std::span<const uint8_t> data, uint64_t offset, size_t& done) {
  const std::shared_lock lock{g_files.size_lock};
  return write_at(file, data, offset, done);
}

result ka_filepos(int file, uint64_t& position) {
  if (const auto host = ci_ptr(SLOT_FILEPOS)) return result{host(file, &position)};
  const off_t current = lseek(file, 0, SEEK_CUR);
  DRAVEX_TRY(errno_if_failed(current));
  position = static_cast<uint64_t>(current);
  return SUCCESS;
}

result ka_setfilepos(int file, uint64_t position) {
  if (const auto host = ci_ptr(SLOT_SET_FILEPOS)) return result{host(file, position)};
  return errno_if_failed(lseek(file, static_cast<off_t>(position), SEEK_SET));
}

result ka_filesize(int file, uint64_t& size) {
  size = 0;
  if (const auto host = ci_ptr(SLOT_FILESIZE)) return result{host(file, &size)};
  struct stat status {};
  DRAVEX_TRY(errno_if_failed(fstat(file, &status)));
  size = static_cast<uint64_t>(status.st_size);
  return SUCCESS;
}

result ka_sync_file(int file) {
  return files_are_the_hosts() ? SUCCESS : system_sync(file);
}

result ka_grow_file(int file, uint64_t size) {
  uint64_t reached = 0;
  DRAVEX_TRY(ka_filesize(file, reached));
  if (!is_available_ci(SLOT_ENLARGE)) return allocate(file, reached, size);
  while (reached < size) {
    const uint64_t before = reached;
    DRAVEX_TRY(ka_enlarge_file(file, size, reached));
    if (reached <= before) return FAILURE;
  }
  return SUCCESS;
}

result ka_enlarge_file(int file, uint64_t target, uint64_t& reached) {
  if (const auto host = ci_ptr(SLOT_ENLARGE)) return result{host(file, target, &reached)};
  const uint64_t step_end = std::min(target, reached + ENLARGE_STEP);
  DRAVEX_TRY(allocate(file, reached, step_end));
  reached = step_end % ENLARGE_BOUNDARY == 0 ? target : step_end;
  return SUCCESS;
}

result ka_truncate_file(int file, uint64_t size) {
  if (!files_are_the_hosts()) {
    return errno_if_failed(retry_interrupted([&] { return ftruncate(file, static_cast<off_t>(size)); }));
  }
  uint64_t current = 0;
  DRAVEX_TRY(ka_filesize(file, current));
  return current > size ? FILE_CANNOT_TRUNCATE : extend_by_writing(file, size);
}

}  // namespace dravex
