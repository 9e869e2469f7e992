// What the shipped library does on the network while the host program of examples/ downloads a file: it
// connects to the file's server alone, keeps no socket of the node networks open, and writes no node file.
#include <algorithm>
#include <filesystem>
#include <fstream>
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

// The processes that the tracer runs: the host program, once it has started.
std::set<std::string> children_of(pid_t tracer) {
  std::set<std::string> children;
  std::ifstream ids{"/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children"};
  for (std::string id; ids >> id;) children.insert(id);
  return children;
}

// The UDP ports that these processes have bound, as the system lists them. Other tests run the same program
// at the same time, so its name alone would count their ports too.
std::set<std::string> udp_ports_of(const std::set<std::string>& processes) {
  std::set<std::string> ports;
  std::istringstream lines{run_command({find_program("ss"), "-H", "-uanp"}).output};
  const std::regex local{R"(^\S+\s+\d+\s+\d+\s+\S+:(\d+)\s)"};
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    const bool ours = std::ranges::any_of(
        processes, [&](const std::string& id) { return line.find("pid=" + id + ",") != std::string::npos; });
    if (ours && std::regex_search(line, found, local)) ports.insert(found[1]);
  }
  return ports;
}

TEST(ServiceSilence, ADownloadConnectsToItsServerAloneAndOpensNoNodeNetwork) {
  nginx server{"limit_rate 400k;"};  // long enough to look at its sockets while it runs
  const std::string content = random_bytes(1200000, 5);
  const std::string url = server.put("file.bin", content);
  temp_dir home;
  child_process traced{{find_program("strace"), "-f", "-e", "trace=connect", "-o", home / "connects.txt",
                        host_program(), "--dir", home / "saved", "--state", home / "state", url},
                       {.output_path = home / "output.txt", .working_directory = home.path()}};
  std::set<std::string> udp_ports;
  size_t looks = 0;
  EXPECT_TRUE(wait_until([&] {
    const std::set<std::string> now = udp_ports_of(children_of(traced.id()));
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
