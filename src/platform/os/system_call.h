// What the wrappers of this folder share. Not for other layers.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/os/customed_interface.h"
#include "platform/os/descriptor.h"

namespace dravex {

template <typename Call>
auto retry_interrupted(Call call) {
  auto answer = call();
  while (answer < 0 && errno == EINTR) answer = call();
  return answer;
}

inline result errno_if_failed(ssize_t answer) {
  return answer < 0 ? from_errno() : SUCCESS;
}

// Runs a read or a write, and keeps its count.
template <typename Call>
result system_transfer(size_t& done, Call call) {
  const ssize_t count = retry_interrupted(call);
  done = count < 0 ? 0 : static_cast<size_t>(count);
  return errno_if_failed(count);
}

// Never repeated: an interrupted close has freed the descriptor, and another thread may hold it by now.
inline result system_close(int descriptor) {
  return close(descriptor) == 0 || errno == EINTR ? SUCCESS : FAILURE;
}

// EINVAL only says that this kind of file cannot be synced.
inline result system_sync(int descriptor) {
  return retry_interrupted([&] { return fsync(descriptor); }) == 0 || errno == EINVAL ? SUCCESS
                                                                                      : from_errno();
}

// Creates a file where a leftover may lie: the leftover goes first, a link by its own name and never what it
// points at, and whatever appears there meanwhile fails the open rather than being written through.
inline int open_fresh(const char* path, int access, mode_t permissions) {
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  return retry_interrupted(
      [&] { return open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions); });
}

// A descriptor that the host's functions never see.
using system_handle = unique_descriptor<system_close>;

// A host that both opens and closes may number its files as it likes. To the system such a number could mean
// some other file, so it must not reach a system call.
inline bool files_are_the_hosts() {
  return is_available_ci(SLOT_OPEN) && is_available_ci(SLOT_CLOSE);
}

}  // namespace dravex
