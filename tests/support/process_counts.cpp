/*
 * Takes its counts from Linux's /proc/self, where every open descriptor and every thread of the
 * process has an entry of its own.
 */
#include "support/process_counts.h"

#include <filesystem>
#include <fstream>
#include <string>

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

// Answers 0 when the thread has no status file, as after its end. The match at the line's start
// passes over "nonvoluntary_ctxt_switches:", and stoul skips the blanks before the number.
size_t sleeps_of_thread(pid_t thread) {
  std::ifstream status{"/proc/self/task/" + std::to_string(thread) + "/status"};
  const std::string field = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
  }
  return 0;
}

}  // namespace dravex::test
