// The file operations as the file workers run them.
#include "platform/asyn_frame/file_operations.h"

#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

// Runs one message's operation on the calling worker: the type held in `parameter` picks the code,
// and results are written back into that same record as they arise. Progress such as `done`
// therefore survives a failure halfway. Opening goes its own way, because it alone asks whether
// the message is still wanted.
constexpr uint64_t SPARE_DISK_KIB = 500;

// A volume that cannot be asked is given the benefit of the doubt.
bool has_room_for(const std::string& path, uint64_t bytes) {
  uint32_t free_kib = 0;
  // Whole KiB are compared: 1 MiB still missing asks for 1024 + 500 = 1524 KiB free.
  return ka_get_free_disk(path, free_kib) != SUCCESS || free_kib >= bytes / 1_KiB + SPARE_DISK_KIB;
}

result check_wanted_size(int file, fs_open_param& open) {
  DRAVEX_TRY(ka_filesize(file, open.resulting_size));
  if (open.resulting_size > open.wanted_size) return FILE_CANNOT_TRUNCATE;
  const uint64_t missing = open.wanted_size - open.resulting_size;
  return missing == 0 || has_room_for(open.path, missing) ? SUCCESS : INSUFFICIENT_DISK_SPACE;
}

result open_and_presize(fs_open_param& open, const std::function<bool()>& is_wanted) {
  open.opened = NO_DESCRIPTOR;
  file_handle file;
  DRAVEX_TRY(ka_open_ex(open.path, open.create ? open_mode::CREATE : open_mode::READ_WRITE, file));
  if (open.wanted_size != 0) DRAVEX_TRY(check_wanted_size(file.get(), open));
  // Handed over before growing, so that a cancelled or failed growth still gives the callback its
  // descriptor; until here file_handle closes it.
  open.opened = file.release();
  while (open.resulting_size < open.wanted_size) {
    if (!is_wanted()) return CANCELLED;
    DRAVEX_TRY(ka_enlarge_file(open.opened, open.wanted_size, open.resulting_size));
  }
  return SUCCESS;
}

result run(int file, fs_read_param& read) {
  while (read.done < read.buffer.size()) {
    size_t count = 0;
    // Reads may come back short: with 60 of 100 bytes from offset 1000 done, the next asks for 40
    // at 1060. No bytes at all means the file has ended, and `done` keeps the 60.
    DRAVEX_TRY(ka_pread(file, read.buffer.subspan(read.done), read.offset + read.done, count));
    if (count == 0) return END_OF_FILE;
    read.done += count;
  }
  return SUCCESS;
}

// Not synced here: the poster's checkpoints and the close do that.
result run(int file, fs_write_param& write) {
  while (write.done < write.data.size()) {
    size_t count = 0;
    DRAVEX_TRY(ka_pwrite_unflushed(file, write.data.subspan(write.done), write.offset + write.done, count));
    // Without this a write that moves nothing would be repeated forever.
    if (count == 0) return from_errno(EIO);
    write.done += count;
  }
  return SUCCESS;
}

result run(int file, fs_write_list_param& list) {
  for (fs_write_param& write : list.writes) DRAVEX_TRY(run(file, write));
  return SUCCESS;
}

result run(int /*file*/, fs_truncate_param& truncate) {
  return ka_truncate(truncate.path, truncate.size);
}

result run(int file, fs_grow_param& grow) {
  return ka_grow_file(file, grow.wanted_size);
}

result run(int file, fs_checkpoint_param& checkpoint) {
  // Data first: after a power cut the small file must not claim bytes that never reached the disk.
  DRAVEX_TRY(ka_sync_file(file));
  checkpoint.data_synced = true;
  return ka_replace_file(checkpoint.path, checkpoint.side_path, checkpoint.content);
}

result run(int file, fs_close_param& /*close*/) {
  return ka_close_ex(file);
}

result run(int /*file*/, fs_job_param& job) {
  return job.run();
}

// Overload resolution prefers the exact functions above, so this takes only the remaining types,
// such as socket operations; std::visit needs a `run` for each alternative.
template <typename Other>
result run(int /*file*/, Other& /*parameter*/) {
  return INVALID_OPERATION_TYPE;
}

}  // namespace

result run_file_operation(msg_info& info, const std::function<bool()>& is_wanted) {
  if (auto* open = std::get_if<fs_open_param>(&info.parameter)) return open_and_presize(*open, is_wanted);
  return std::visit([&](auto& parameter) { return run(info.device_id, parameter); }, info.parameter);
}

}  // namespace dravex
