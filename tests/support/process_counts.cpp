#include "support/process_counts.h"

#include <filesystem>

namespace dravex::test {
namespace {

size_t count_entries(const char* directory) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator{directory}, {}));
}

}  // namespace

size_t open_descriptor_count() {
  // The listing holds one itself.
  return count_entries("/proc/self/fd") - 1;
}

size_t thread_count() {
  return count_entries("/proc/self/task");
}

}  // namespace dravex::test
