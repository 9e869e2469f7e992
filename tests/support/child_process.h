// Programs that a test starts: servers, and tools whose output it compares with.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace dravex::test {

// Searches PATH and the sbin folders; a name with a '/' is answered as it is. Throws when there is none.
std::string find_program(const std::string& name);

struct process_options {
  std::vector<std::string> environment;  // "NAME=value", on top of the test's own
  std::string output_path;               // takes stdout and stderr; empty discards them
  std::string working_directory;
};

// Leads a process group of its own, which the destructor kills. The child also dies with the thread that
// started it, so a crashed test leaves nothing behind.
class child_process {
 public:
  explicit child_process(const std::vector<std::string>& arguments, const process_options& options = {});
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process();

  [[nodiscard]] pid_t id() const { return id_; }
  [[nodiscard]] bool running() const;

  void signal(int number) const;

  // SIGKILL for the whole group, then waits.
  void kill();

  // The exit code, or 128 plus the signal that ended it.
  int wait();

 private:
  pid_t id_;
  std::optional<int> exit_code_;
};

struct command_outcome {
  int exit_code;
  std::string output;  // stdout and stderr
};

command_outcome run_command(const std::vector<std::string>& arguments, process_options options = {});

}  // namespace dravex::test
