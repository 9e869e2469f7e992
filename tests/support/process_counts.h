// What this process holds, for tests that look for leaks.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace dravex::test {

size_t open_descriptor_count();

// A joined thread may stay in the count for a moment, so wait for the number you expect.
size_t thread_count();

// How often a thread of this process has gone to sleep: each time it waited for work.
size_t sleeps_of_thread(pid_t thread);

}  // namespace dravex::test
