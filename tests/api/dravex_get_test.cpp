// The host program of examples/, a C host that knows the library only through its headers, against real
// HTTP and FTP servers.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

std::string host_program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dravex-get").string();
}

command_outcome run_host(const temp_dir& dir, const std::vector<std::string>& urls) {
  std::vector<std::string> arguments{host_program(), "--dir", dir.path()};
  arguments.insert(arguments.end(), urls.begin(), urls.end());
  return run_command(arguments);
}

uint64_t size_of(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

TEST(HostProgram, FetchesFromHttpAndFtpToTheirFinalNames) {
  nginx http;
  ftp_server ftp;
  const std::string first = random_bytes(700'000, 1);
  const std::string second = random_bytes(300'000, 2);
  const std::string third = random_bytes(1'200'000, 3);
  temp_dir dir;
  write_file(dir / "clash.bin", "the user's own file");
  const command_outcome outcome = run_host(
      dir, {http.put("first.bin", first), http.put("clash.bin", second), ftp.put("third.dat", third)});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(read_file(dir / "first.bin"), first);
  EXPECT_EQ(read_file(dir / "clash.bin"), "the user's own file");
  EXPECT_EQ(read_file(dir / "clash (1).bin"), second);
  EXPECT_EQ(read_file(dir / "third.dat"), third);
  for (const std::string& entry : dir.entries()) EXPECT_EQ(entry.find("[_t"), std::string::npos) << entry;
}

TEST(HostProgram, GoesOnAfterAKillWithARangeRequest) {
  nginx http{"limit_rate 400k;"};
  const std::string content = random_bytes(3'000'000, 4);
  const std::string url = http.put("large.iso", content);
  temp_dir dir;
  std::string tud;
  {
    child_process host{{host_program(), "--dir", dir.path(), url}};
    ASSERT_TRUE(wait_until([&] {
      for (const std::string& entry : dir.entries())
        if (entry.ends_with(".tud")) tud = dir / entry;
      return !tud.empty() && size_of(tud) > 500'000;
    }));
    host.kill();
  }
  const command_outcome outcome = run_host(dir, {url});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(read_file(dir / "large.iso"), content);
  bool ranged = false;
  for (const nginx_access& access : http.accesses())
    if (access.range != "-" && !access.range.starts_with("bytes=0-")) ranged = true;
  EXPECT_TRUE(ranged);
}

TEST(HostProgram, StopsCleanlyOnInterruptAndSaysWhyHttpsCannotWork) {
  nginx http{"limit_rate 200k;"};
  const std::string content = random_bytes(2'000'000, 5);
  const std::string url = http.put("slow.bin", content);
  temp_dir dir;
  {
    child_process host{{host_program(), "--dir", dir.path(), url}};
    ASSERT_TRUE(wait_until([&] {
      for (const std::string& entry : dir.entries())
        if (entry.ends_with(".tud") && size_of(dir / entry) > 100'000) return true;
      return false;
    }));
    host.signal(SIGINT);
    EXPECT_EQ(host.wait(), 130);
  }
  EXPECT_FALSE(file_exists(dir / "slow.bin"));
  const command_outcome again = run_host(dir, {url});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(read_file(dir / "slow.bin"), content);

  const command_outcome https = run_host(dir, {"https://127.0.0.1/secure.bin"});
  EXPECT_EQ(https.exit_code, 1);
  EXPECT_NE(https.output.find("no TLS"), std::string::npos) << https.output;
}

// Another C host: the order of the state reports, and the final name in the last of them.
TEST(HostProgram, ReportsEachStateInOrderWithTheFinalName) {
  nginx http;
  const std::string url = http.put("song.mp3", random_bytes(400'000, 6));
  temp_dir state;
  temp_dir dir;
  write_file(dir / "song.mp3", "the user's own song");
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "state-log").string();
  const command_outcome outcome = run_command({program, state.path(), dir.path(), url});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  std::vector<std::string> states;
  std::string last;
  std::istringstream lines{outcome.output};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("task ")) continue;
    const std::string state_word = line.substr(line.find("state ") + 6, 1);
    if (states.empty() || states.back() != state_word) states.push_back(state_word);
    last = line;
    EXPECT_EQ(line.find("[_t"), std::string::npos) << line;
  }
  // Waiting, perhaps running, success; the stop reports the success again.
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), "3");
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end())) << outcome.output;
  EXPECT_NE(last.find("name song (1).mp3 final YES"), std::string::npos) << outcome.output;
  EXPECT_EQ(read_file(dir / "song.mp3"), "the user's own song");
  EXPECT_TRUE(file_exists(dir / "song (1).mp3"));
}

}  // namespace
}  // namespace dravex::test
