// What this process holds, for tests that look for leaks.
#pragma once

#include <cstddef>

namespace dravex::test {

size_t open_descriptor_count();

// A joined thread may stay in the count for a moment, so wait for the number you expect.
size_t thread_count();

}  // namespace dravex::test
