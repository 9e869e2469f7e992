// Where a broken invariant stops the process, with the check that failed.
#include "platform/assert.h"

#include <cstdio>
#include <cstdlib>

namespace dravex {

void invariant_broken(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace dravex
