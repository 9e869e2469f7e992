// What the shipped library does on the network while the host program of examples/ downloads a file: it
// connects to the file's server alone, keeps no socket of the node networks open, and writes no node file.
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

std::string host_program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dravex-get").string();
}

// The tracer's child that runs the program, once it does: the tracer also starts short-lived children of its
// own to learn what the system offers.
std::optional<pid_t> traced_child(pid_t tracer, const std::string& program) {
  std::ifstream children{"/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children"};
  for (pid_t child = 0; children >> child;) {
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program)
      return child;
  }
  return std::nullopt;
}

// The inodes of the sockets that a process holds.
std::set<std::string> socket_inodes_of(pid_t process) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// The UDP ports that a process has bound, as the system lists them. The sockets are matched by inode: the
// system's list does not always name the process that holds one while a tracer runs it.
std::set<std::string> udp_ports_of(pid_t process) {
  const std::set<std::string> inodes = socket_inodes_of(process);
  std::set<std::string> ports;
  std::istringstream lines{run_command({find_program("ss"), "-H", "-uane"}).output};
  const std::regex socket{R"(^\S+\s+\d+\s+\d+\s+\S+:(\d+)\s.*\bino:(\d+)\s)"};
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    if (std::regex_search(line, found, socket) && inodes.contains(found[2])) ports.insert(found[1]);
  }
  return ports;
}

TEST(ServiceSilence, ADownloadConnectsToItsServerAloneAndOpensNoNodeNetwork) {
  nginx server{"limit_rate 150k;"};  // long enough to look at its sockets while it runs
  const std::string content = random_bytes(900000, 5);
  const std::string url = server.put("file.bin", content);
  temp_dir home;
  child_process traced{{find_program("strace"), "-f", "-e", "trace=connect", "-o", home / "connects.txt",
                        host_program(), "--dir", home / "saved", "--state", home / "state", url},
                       // The leak checker of a sanitized build cannot work under a tracer.
                       {.environment = {"ASAN_OPTIONS=detect_leaks=0"},
                        .output_path = home / "output.txt",
                        .working_directory = home.path()}};
  std::set<std::string> udp_ports;
  size_t looks = 0;
  std::optional<pid_t> host;
  EXPECT_TRUE(wait_until([&] {
    if (!host) host = traced_child(traced.id(), host_program());
    const std::set<std::string> now = host ? udp_ports_of(*host) : std::set<std::string>{};
    udp_ports.insert(now.begin(), now.end());
    looks += now.empty() ? 0 : 1;
    return !traced.running();
  }));
  EXPECT_EQ(traced.wait(), 0) << read_file(home / "output.txt");
  EXPECT_EQ(read_file(home / "saved/file.bin"), content);
  EXPECT_GT(looks, 0U);
  EXPECT_EQ(udp_ports.size(), 1U);  // the transfer layer's, and nothing of the node networks

  // Name lookups may ask the system's cache; every address that is connected to is the server's.
  std::istringstream lines{read_file(home / "connects.txt")};
  const std::regex inet{R"(connect\(\d+, \{sa_family=AF_INET6?, sin6?_port=htons\((\d+)\))"};
  const std::regex unix_socket{R"(connect\(\d+, \{sa_family=AF_UNIX, sun_path="/var/run/nscd/socket"\})"};
  size_t to_server = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("connect(") == std::string::npos) continue;
    std::smatch found;
    if (std::regex_search(line, found, inet)) {
      EXPECT_EQ(found[1], std::to_string(server.port())) << line;
      ++to_server;
    } else {
      EXPECT_TRUE(std::regex_search(line, unix_socket)) << line;
    }
  }
  EXPECT_GT(to_server, 0U);

  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name != "dht.cfg" && name != "kad.cfg") << entry.path();
  }
}

}  // namespace
}  // namespace dravex::test
