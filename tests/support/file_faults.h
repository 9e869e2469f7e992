// Watches and fails the system calls that change files. Test programs are linked with --wrap for each of
// them, so this reaches all statically linked code, on every thread, and no shared library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dravex::test {

enum class file_op {
  WRITE,     // write, pwrite
  SYNC,      // fsync, fdatasync; of a file or a directory
  ALLOCATE,  // fallocate
  TRUNCATE,  // ftruncate, truncate
  RENAME,    // rename, renameat2
  REMOVE,    // unlink
  READ,      // read, pread; of files only, as for every op
};

struct file_call {
  file_op op;
  std::string path;     // for a descriptor, the name that its file has now
  std::string target;   // RENAME
  uint64_t offset = 0;  // WRITE, READ, ALLOCATE
  uint64_t size = 0;    // WRITE, READ, ALLOCATE, TRUNCATE
};

// Runs before the call, on the caller's thread and under no lock, so it may block, copy files or kill the
// process. It answers the errno to fail with, or 0. Its own file calls pass unseen. Lowering the size of a
// WRITE or a READ makes that a short write or read.
using file_hook = std::function<int(file_call&)>;

// In force while it lives; one at a time.
class file_faults {
 public:
  file_faults();
  explicit file_faults(file_hook hook);
  file_faults(const file_faults&) = delete;
  file_faults& operator=(const file_faults&) = delete;
  ~file_faults();  // waits for running hooks

  // Hooks are asked in the order they were added, until one fails the call.
  void add(file_hook hook);

  // Lets `skip` such calls on paths that end in `path_suffix` pass, and fails all later ones.
  void fail(file_op op, std::string path_suffix, int error, size_t skip = 0);

  // Drops every hook, and waits for those that run. Calls are still recorded.
  void heal();

  // Every call so far, failed or not, in the order in which they began.
  [[nodiscard]] std::vector<file_call> calls() const;
  [[nodiscard]] size_t count(file_op op, const std::string& path_suffix = "") const;
};

}  // namespace dravex::test
