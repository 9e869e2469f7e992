#include "support/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "support/files.h"

namespace dravex::test {
namespace {

constexpr int EXEC_FAILED = 127;
constexpr int SIGNAL_EXIT_BASE = 128;
constexpr mode_t OUTPUT_PERMISSIONS = 0644;

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** variable = environ; *variable; ++variable) merged.emplace_back(*variable);
  for (const auto& variable : overrides) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(merged, [&](const std::string& other) { return other.starts_with(name); });
    merged.push_back(variable);
  }
  return merged;
}

// Runs between fork and exec in a copy of a threaded process, so it must not allocate.
bool prepare_child(pid_t parent, const process_options& options) {
  if (setpgid(0, 0) < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || getppid() != parent) return false;
  const char* const output_path = options.output_path.empty() ? "/dev/null" : options.output_path.c_str();
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int output = open(output_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, OUTPUT_PERMISSIONS);
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0)
    return false;
  return options.working_directory.empty() || chdir(options.working_directory.c_str()) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* const path = std::getenv("PATH");
  std::istringstream folders{std::string{path ? path : "/usr/bin"} + ":/usr/sbin:/sbin"};
  for (std::string candidate; std::getline(folders, candidate, ':');) {
    candidate.append("/").append(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error{name + " is not installed: run scripts/setup test"};
}

child_process::child_process(const std::vector<std::string>& arguments, const process_options& options) {
  const std::string program = find_program(arguments.at(0));
  const std::vector<std::string> environment = environment_with(options.environment);
  std::vector<char*> argument_pointers = c_strings(arguments);
  argument_pointers.front() = const_cast<char*>(program.c_str());
  const std::vector<char*> environment_pointers = c_strings(environment);
  const pid_t parent = getpid();

  id_ = fork();
  if (id_ < 0) throw std::system_error{errno, std::generic_category(), "fork"};
  if (id_ == 0) {
    if (prepare_child(parent, options))
      execve(program.c_str(), argument_pointers.data(), environment_pointers.data());
    _exit(EXEC_FAILED);
  }
  // Also here, so that the group exists whichever side runs first.
  setpgid(id_, id_);
}

child_process::~child_process() {
  kill();
}

bool child_process::running() const {
  siginfo_t ended{};
  return !exit_code_ && waitid(P_PID, id_, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
}

// Once the child has been waited for, its id may belong to somebody else.
void child_process::signal(int number) const {
  if (!exit_code_) ::kill(id_, number);
}

void child_process::kill() {
  if (!exit_code_) ::kill(-id_, SIGKILL);
  wait();
}

int child_process::wait() {
  if (!exit_code_) {
    int status = 0;
    while (waitpid(id_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : SIGNAL_EXIT_BASE + WTERMSIG(status);
  }
  return *exit_code_;
}

command_outcome run_command(const std::vector<std::string>& arguments, process_options options) {
  const temp_dir scratch;
  options.output_path = scratch / "output";
  const int exit_code = child_process{arguments, options}.wait();
  return {exit_code, read_file(options.output_path)};
}

}  // namespace dravex::test
