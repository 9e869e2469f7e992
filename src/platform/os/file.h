// Open files and their contents. Any thread.
//
// Paths pass through ka_format_conv_filepath (path.h). Failures are errno values unless said otherwise, and
// a primitive that the host has replaced (customed_interface.h) answers whatever the host answers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/os/descriptor.h"

namespace dravex {

// The values are the flags that a host's open function receives.
enum class open_mode : uint32_t {
  READ_WRITE = 0,
  CREATE = 1,  // for reading and writing; an existing file keeps its content
  READ_ONLY = 2,
  WRITE_ONLY = 4,
  APPEND = 5,  // as CREATE; the caller writes at the end
};

// Syncs a file that was opened for writing, then closes. Answers the error of a failed sync, or FAILURE for a
// failed close.
result ka_close_ex(int file);

using file_handle = unique_descriptor<ka_close_ex>;

// Closes without that sync, for a file whose content costs nothing when a power cut loses it.
result ka_close_unsynced(int file);

result ka_open_ex(std::string_view path, open_mode mode, file_handle& file);

// Creates the file anew for reading and writing, for a side, temporary or copied file of our own: whatever
// was left at the path is deleted first, a link as a link, so nothing is written through one.
result ka_create_fresh(std::string_view path, file_handle& file);

// One system call each, so `done` may fall short.
result ka_read(int file, std::span<uint8_t> buffer, size_t& done);
result ka_pread(int file, std::span<uint8_t> buffer, uint64_t offset, size_t& done);
// Syncs after every write.
result ka_write(int file, std::span<const uint8_t> data, size_t& done);
// Syncs about once for each mebibyte written.
result ka_pwrite(int file, std::span<const uint8_t> data, uint64_t offset, size_t& done);
// Never syncs: for files whose owner calls ka_sync_file at checkpoints of its own.
result ka_pwrite_unflushed(int file, std::span<const uint8_t> data, uint64_t offset, size_t& done);

// The whole span, or a failure; END_OF_FILE when the file ends before the buffer is full.
result ka_pread_all(int file, std::span<uint8_t> buffer, uint64_t offset);
result ka_write_all(int file, std::span<const uint8_t> data);
result ka_pwrite_all(int file, std::span<const uint8_t> data, uint64_t offset);

result ka_filepos(int file, uint64_t& position);
result ka_setfilepos(int file, uint64_t position);
result ka_filesize(int file, uint64_t& size);

// Returns once all that was written is on the disk.
result ka_sync_file(int file);

// Makes the file at least `size` bytes long. It never changes content and never shortens, whatever other
// threads write meanwhile.
result ka_grow_file(int file, uint64_t size);

// One step of pre-sizing, as safe as ka_grow_file; call it until `reached` equals `target`. A step that
// ends on a multiple of 16 MiB reports the target as reached, and leaves the rest to the writes.
result ka_enlarge_file(int file, uint64_t target, uint64_t& reached);

// A file that the host opens and closes cannot be shortened this way (FILE_CANNOT_TRUNCATE), only by its
// path, with ka_truncate (directory.h).
result ka_truncate_file(int file, uint64_t size);

// Gathers small writes. Nothing is written on destruction: end with flush().
class write_behind_buffer {
 public:
  write_behind_buffer(int file, size_t capacity) : file_{file}, capacity_{capacity} {}

  result write(std::span<const uint8_t> data);
  result flush();

 private:
  int file_;
  size_t capacity_;
  std::vector<uint8_t> pending_;
};

// BUFFER_OVERFLOW for a file of more than `max_size` bytes.
result ka_read_file(std::string_view path, size_t max_size, std::vector<uint8_t>& content);

// Writes and syncs `side_path`, renames it over `path`, then syncs the directory: whenever the process or
// the power fails, `path` holds the old content or the new. A failure leaves no side file.
result ka_replace_file(std::string_view path, std::string_view side_path, std::span<const uint8_t> content);

// The same without a sync, for content that costs nothing when a power cut loses it: after one, `path` may
// hold the old content, the new, a part of the new, or nothing.
result ka_replace_file_unsynced(std::string_view path, std::string_view side_path,
                                std::span<const uint8_t> content);

// Creates a missing file.
result ka_append(std::string_view path, std::span<const uint8_t> data);

// The target is replaced by a new file with the source's permissions, as ka_create_fresh makes one. FAILURE
// when anything but a path's conversion fails, and when both paths name one file.
result ka_copy_file(std::string_view source, std::string_view target);

}  // namespace dravex
