/*
 * Puts itself between a test program's file calls and the system. Each wrapper describes its call
 * as a file_call, and passes() records it and asks the hooks about it; the real function runs only
 * if no hook answers an error, otherwise the wrapper returns -1 with errno set. The hooks and the
 * recorded calls lie in one global record under one mutex, which the living file_faults object
 * fills, reads and empties. While no such object lives, and on a thread that is inside a hook,
 * calls go straight to the system.
 */
#include "support/file_faults.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace dravex::test {
namespace {

// calls_in_hooks counts the calls that have left the lock to run hooks and have not yet taken it
// again. Whoever drops the hooks waits on hooks_done until it is 0.
struct fault_state {
  std::mutex lock;
  std::condition_variable hooks_done;
  std::vector<std::shared_ptr<file_hook>> hooks;  // shared with the calls that are running them
  std::vector<file_call> calls;
  size_t calls_in_hooks = 0;
};
fault_state g_faults;

// Apart from the rest, because wrapped calls also come before and after the life of that record.
constinit std::atomic<bool> g_watching{false};
// One for each thread: a hook's own file calls neither get recorded nor enter the hooks again,
// while other threads stay watched.
thread_local bool g_inside_hook = false;

bool watching() {
  return g_watching && !g_inside_hook;
}

// Empty for pipes, sockets and the like.
std::string path_of(int descriptor) {
  // A descriptor without a path reads as something like "pipe:[123]", and a failed read leaves the
  // path empty; both end as an empty string.
  std::error_code ignored;
  std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), ignored);
  return path.starts_with('/') ? path : std::string{};
}

// False, with errno set, when a hook fails the call.
bool passes(file_call& call) {
  std::unique_lock lock{g_faults.lock};
  // Asked again under the lock, since the destructor clears g_watching under it: a call that was
  // let in just before must not add to a record that has been emptied.
  if (!g_watching || call.path.empty()) return true;
  // Recorded before the hooks run, so a call that they fail is listed too, and with the size first
  // asked for.
  g_faults.calls.push_back(call);
  // The copied pointers keep each hook alive while it runs without the lock, even if add(), heal()
  // or the destructor changes the list meanwhile.
  auto hooks = g_faults.hooks;
  ++g_faults.calls_in_hooks;
  lock.unlock();

  int error = 0;
  g_inside_hook = true;
  for (auto hook = hooks.begin(); hook != hooks.end() && error == 0; ++hook) error = (**hook)(call);
  // Dropped before the count falls, so whoever waits for 0 knows that no call still holds a hook.
  // The flag is still set, which hides file calls made by the destruction of what a hook captured.
  hooks.clear();
  g_inside_hook = false;

  lock.lock();
  --g_faults.calls_in_hooks;
  g_faults.hooks_done.notify_all();
  // Set after the hooks, whose own calls may change errno.
  if (error != 0) errno = error;
  return error == 0;
}

bool passes(file_op op, int descriptor, off_t offset = 0, off_t size = 0) {
  if (!watching()) return true;
  file_call call{op, path_of(descriptor), {}, static_cast<uint64_t>(offset), static_cast<uint64_t>(size)};
  return passes(call);
}

// Takes the path as the caller spelled it, relative or not, where a descriptor gives an absolute
// one.
bool passes(file_op op, const char* path, const char* target = "", off_t size = 0) {
  if (!watching()) return true;
  file_call call{op, path, target, 0, static_cast<uint64_t>(size)};
  return passes(call);
}

// Lets a hook shorten the call but not lengthen it: of 100 bytes, a call.size of 10 leaves 10, and
// one of 200 still leaves 100, so the caller's buffer is not overrun. It does not ask watching()
// itself; the wrappers do so first.
bool sized_passes(file_op op, int descriptor, off_t offset, size_t& size) {
  file_call call{op, path_of(descriptor), {}, static_cast<uint64_t>(offset), size};
  const bool passed = passes(call);
  size = std::min(size, call.size);
  return passed;
}

}  // namespace

// The exchange tests and sets in one step. A second object throws here, and as its destructor then
// does not run, the first one's record stays.
file_faults::file_faults() {
  if (g_watching.exchange(true)) throw std::logic_error{"two file_faults at once"};
}

// Once the delegated constructor is done, the destructor runs even if add() throws, so watching
// does not stay on.
file_faults::file_faults(file_hook hook) : file_faults{} {
  add(std::move(hook));
}

file_faults::~file_faults() {
  std::unique_lock lock{g_faults.lock};
  // Cleared before the wait, so that no further call joins those being waited for.
  g_watching = false;
  g_faults.hooks_done.wait(lock, [] { return g_faults.calls_in_hooks == 0; });
  g_faults.hooks.clear();
  g_faults.calls.clear();
}

void file_faults::add(file_hook hook) {
  const std::scoped_lock lock{g_faults.lock};
  g_faults.hooks.push_back(std::make_shared<file_hook>(std::move(hook)));
}

void file_faults::fail(file_op op, std::string path_suffix, int error, size_t skip) {
  // std::function copies its target, which an atomic does not allow, hence the shared counter. It
  // moves only for calls that match op and suffix: with a skip of 2, those that find 0 and 1 pass,
  // and the one that finds 2 fails.
  add([=, suffix = std::move(path_suffix),
       seen = std::make_shared<std::atomic<size_t>>(0)](const file_call& call) {
    return call.op == op && call.path.ends_with(suffix) && (*seen)++ >= skip ? error : 0;
  });
}

void file_faults::heal() {
  std::unique_lock lock{g_faults.lock};
  // Emptied before the wait, which gives up the lock: calls that come in meanwhile find no hooks.
  // A hook must not call heal(), because its own call is counted and the wait would not end.
  g_faults.hooks.clear();
  g_faults.hooks_done.wait(lock, [] { return g_faults.calls_in_hooks == 0; });
}

std::vector<file_call> file_faults::calls() const {
  const std::scoped_lock lock{g_faults.lock};
  return g_faults.calls;
}

size_t file_faults::count(file_op op, const std::string& path_suffix) const {
  const std::scoped_lock lock{g_faults.lock};
  return static_cast<size_t>(std::ranges::count_if(g_faults.calls, [&](const file_call& call) {
    return call.op == op && call.path.ends_with(path_suffix);
  }));
}

// The linker sends each call of NAME to __wrap_NAME; tests/CMakeLists.txt lists the names. The linker makes
// these names, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

ssize_t __real_write(int descriptor, const void* data, size_t size);
ssize_t __wrap_write(int descriptor, const void* data, size_t size) {
  // A plain write names no offset, so the file position stands for it. On a pipe lseek fails, but
  // there the path is empty and the call passes unrecorded.
  if (watching() && !sized_passes(file_op::WRITE, descriptor, lseek(descriptor, 0, SEEK_CUR), size))
    return -1;
  return __real_write(descriptor, data, size);
}

ssize_t __real_pwrite(int descriptor, const void* data, size_t size, off_t offset);
ssize_t __wrap_pwrite(int descriptor, const void* data, size_t size, off_t offset) {
  if (watching() && !sized_passes(file_op::WRITE, descriptor, offset, size)) return -1;
  return __real_pwrite(descriptor, data, size, offset);
}

ssize_t __real_read(int descriptor, void* data, size_t size);
ssize_t __wrap_read(int descriptor, void* data, size_t size) {
  if (watching() && !sized_passes(file_op::READ, descriptor, lseek(descriptor, 0, SEEK_CUR), size)) return -1;
  return __real_read(descriptor, data, size);
}

ssize_t __real_pread(int descriptor, void* data, size_t size, off_t offset);
ssize_t __wrap_pread(int descriptor, void* data, size_t size, off_t offset) {
  if (watching() && !sized_passes(file_op::READ, descriptor, offset, size)) return -1;
  return __real_pread(descriptor, data, size, offset);
}

int __real_fsync(int descriptor);
int __wrap_fsync(int descriptor) {
  return passes(file_op::SYNC, descriptor) ? __real_fsync(descriptor) : -1;
}

int __real_fdatasync(int descriptor);
int __wrap_fdatasync(int descriptor) {
  return passes(file_op::SYNC, descriptor) ? __real_fdatasync(descriptor) : -1;
}

int __real_fallocate(int descriptor, int mode, off_t offset, off_t size);
int __wrap_fallocate(int descriptor, int mode, off_t offset, off_t size) {
  return passes(file_op::ALLOCATE, descriptor, offset, size)
             ? __real_fallocate(descriptor, mode, offset, size)
             : -1;
}

int __real_ftruncate(int descriptor, off_t size);
int __wrap_ftruncate(int descriptor, off_t size) {
  return passes(file_op::TRUNCATE, descriptor, 0, size) ? __real_ftruncate(descriptor, size) : -1;
}

int __real_truncate(const char* path, off_t size);
int __wrap_truncate(const char* path, off_t size) {
  return passes(file_op::TRUNCATE, path, "", size) ? __real_truncate(path, size) : -1;
}

int __real_rename(const char* from, const char* to);
int __wrap_rename(const char* from, const char* to) {
  return passes(file_op::RENAME, from, to) ? __real_rename(from, to) : -1;
}

int __real_renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags);
// The two directories are not recorded: a relative name appears just as it was given.
int __wrap_renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
  return passes(file_op::RENAME, from, to) ? __real_renameat2(from_directory, from, to_directory, to, flags)
                                           : -1;
}

int __real_unlink(const char* path);
int __wrap_unlink(const char* path) {
  return passes(file_op::REMOVE, path) ? __real_unlink(path) : -1;
}

// The names that code built with large-file support calls.
[[gnu::alias("__wrap_pwrite")]] ssize_t __wrap_pwrite64(int, const void*, size_t, off_t);
[[gnu::alias("__wrap_pread")]] ssize_t __wrap_pread64(int, void*, size_t, off_t);
[[gnu::alias("__wrap_ftruncate")]] int __wrap_ftruncate64(int, off_t);

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)

}  // namespace dravex::test
