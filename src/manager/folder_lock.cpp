// The working directory's lock file.
#include "manager/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/path.h"

namespace dravex {

result folder_lock::close_file(int descriptor) {
  return ::close(descriptor) == 0 || errno == EINTR ? SUCCESS : FAILURE;
}

result folder_lock::take(std::string_view directory) {
  release();
  const std::string path = ka_join_path(directory, FOLDER_LOCK_NAME);
  // The lock needs no write access: a directory that cannot be written still keeps out a second manager
  // that would only read it, and the start then fails on its own check of the directory.
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    const int refused = errno;
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return from_errno(refused);
  }
  unique_descriptor<close_file> file{descriptor};
  // flock belongs to the open file, not to the process as fcntl's locks do: a second claim from this
  // process is refused too, and closing some other descriptor of the file keeps the lock.
  int locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR) locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
  if (locked != 0) return errno == EWOULDBLOCK ? OGM_STATE_FOLDER_IN_USE : from_errno();
  file_ = std::move(file);
  return SUCCESS;
}

}  // namespace dravex
