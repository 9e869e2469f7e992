// The host program of examples/, a C host that knows the library only through its headers, against real
// HTTP and FTP servers.
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "origin_wait.h"
#include "support/child_process.h"
#include "support/control_byte_names.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/network.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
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

// Runs the host with its output on a pseudo-terminal of that width, as a user's shell would. Once the output
// satisfies `enough`, or after a minute, the host is interrupted as a user would with Ctrl-C.
command_outcome run_on_terminal(const std::vector<std::string>& arguments, unsigned short columns,
                                const std::function<bool(const std::string&)>& enough = {}) {
  winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child == 0) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  EXPECT_GT(child, 0);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes{1};
  bool interrupted = false;
  // The terminal reads as ended (EIO) once the program has closed it.
  for (;;) {
    if (!interrupted && ((enough && enough(output)) || std::chrono::steady_clock::now() > deadline)) {
      kill(child, SIGINT);
      interrupted = true;
    }
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    const int polled = poll(&ready, 1, 100);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) continue;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

// What the terminal shows on each of its rows, once carriage returns have rewritten them.
std::vector<std::string> shown_segments(const std::string& output) {
  std::vector<std::string> segments{""};
  for (size_t at = 0; at < output.size(); ++at) {
    if (output.compare(at, 3, "\033[K") == 0) {
      at += 2;
    } else if (output[at] == '\r' || output[at] == '\n') {
      if (!segments.back().empty()) segments.emplace_back();
    } else {
      segments.back().push_back(output[at]);
    }
  }
  return segments;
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

// Two runs in one folder would share its task list, and the one that saved last would drop the other's tasks.
// The second says which folder is in use and what to do, and the first goes on undisturbed.
TEST(HostProgram, ASecondRunInTheSameFolderSaysThatItIsInUse) {
  nginx http{"limit_rate 400k;"};
  const std::string content = random_bytes(1'500'000, 5);
  const std::string url = http.put("slow.iso", content);
  const std::string other = http.put("other.bin", random_bytes(1000, 6));
  temp_dir dir;
  child_process first{{host_program(), "--dir", dir.path(), url}};
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& entry : dir.entries())
      if (entry.ends_with(".tud")) return true;
    return false;
  }));
  const command_outcome second = run_host(dir, {other});
  EXPECT_EQ(second.exit_code, 1) << second.output;
  EXPECT_NE(second.output.find(dir / ".dravex-get"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("--state"), std::string::npos) << second.output;
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(read_file(dir / "slow.iso"), content);
  EXPECT_FALSE(file_exists(dir / "other.bin"));
  const command_outcome again = run_host(dir, {url});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("already saved"), std::string::npos) << again.output;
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

TEST(HostProgram, SkipsWhatIsSavedAndFetchesOnlyAMissingFileAgain) {
  nginx http;
  const std::string first = random_bytes(200'000, 7);
  const std::string second = random_bytes(100'000, 8);
  const std::vector<std::string> urls{http.put("small1.bin", first), http.put("small2.bin", second)};
  temp_dir dir;
  ASSERT_EQ(run_host(dir, urls).exit_code, 0);
  const command_outcome again = run_host(dir, urls);
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find(urls[0] + ": already saved as " + (dir / "small1.bin")), std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find(urls[1] + ": already saved as"), std::string::npos) << again.output;

  std::filesystem::remove(dir / "small2.bin");
  const command_outcome third = run_host(dir, urls);
  ASSERT_EQ(third.exit_code, 0) << third.output;
  EXPECT_NE(third.output.find(urls[1] + ": saved as " + (dir / "small2.bin")), std::string::npos)
      << third.output;
  EXPECT_EQ(read_file(dir / "small1.bin"), first);
  EXPECT_EQ(read_file(dir / "small2.bin"), second);
  for (const std::string& entry : dir.entries()) EXPECT_EQ(entry.find(" ("), std::string::npos) << entry;
}

// A file that an earlier run saved may since have been replaced: only one of the download's size is taken
// for it. The other file is not ours to write over. A sound file stays saved, also of a download whose size
// came only with its end.
TEST(HostProgram, FetchesAgainAFileThatIsNotTheSizeOfItsDownload) {
  nginx http;
  const std::string content = random_bytes(100'000, 11);
  const std::string url = http.put("sized.bin", content);
  http.put("unsized.bin", content);
  const std::string chunked = http.url("chunked/unsized.bin");
  temp_dir dir;
  ASSERT_EQ(run_host(dir, {url, chunked}).exit_code, 0);
  write_file(dir / "sized.bin", "twelve bytes");
  const command_outcome again = run_host(dir, {url, chunked});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output.find(url + ": already saved"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find(url + ": saved as " + (dir / "sized (1).bin")), std::string::npos)
      << again.output;
  EXPECT_NE(again.output.find(chunked + ": already saved as " + (dir / "unsized.bin")), std::string::npos)
      << again.output;
  EXPECT_EQ(read_file(dir / "sized.bin"), "twelve bytes");
  EXPECT_TRUE(read_file(dir / "sized (1).bin") == content);
}

// What a user reads on the terminal has no byte that the terminal would act on, whoever chose the name.
TEST(HostProgram, ShowsNoControlByteOfANameOrAFolder) {
  const std::string content = random_bytes(20'000, 12);
  scripted_server server{[&](const scripted_request& request) {
    const size_t index = std::stoul(request.target.substr(request.target.find_first_of("0123456789")));
    const std::string name{NAMES_WITH_CONTROL_BYTES[index]};
    return honest_reply(request, content, "Content-Disposition: attachment; filename=\"" + name + "\"\r\n");
  }};
  temp_dir top;
  const std::string dir = top / "in\x1b[31mred";
  std::vector<std::string> arguments{host_program(), "--dir", dir};
  for (size_t i = 0; i < std::size(NAMES_WITH_CONTROL_BYTES); ++i)
    arguments.push_back(server.url("/file" + std::to_string(i) + ".bin"));
  const command_outcome outcome = run_command(arguments);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  for (const auto& entry : std::filesystem::directory_iterator{dir})
    EXPECT_FALSE(holds_control_byte(entry.path().filename().string())) << entry.path();
  std::string output = outcome.output;
  std::erase(output, '\n');
  EXPECT_FALSE(holds_control_byte(output)) << outcome.output;
  EXPECT_NE(outcome.output.find("in\\x1b[31mred/"), std::string::npos) << outcome.output;
}

// A URL names the file too: its C1 controls go, a name that is no UTF-8 is kept on disk and shown escaped,
// and a name of dots alone is taken as none, never as a hidden file.
TEST(HostProgram, SavesAndShowsTheNamesOfUrlsSafely) {
  const std::string content = random_bytes(20'000, 14);
  scripted_server server{[&](const scripted_request& request) { return honest_reply(request, content); }};
  temp_dir dir;
  const command_outcome outcome = run_host(dir, {server.url("/c1%c2%9b2Jx.txt"), server.url("/a%ff%fe.txt"),
                                                 server.url("/.."), server.url("/%2e%2e%2e")});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{".dravex-get", "a\xff\xfe.txt", "c1_2Jx.txt",
                                                     "index (1).html", "index.html"}));
  std::string output = outcome.output;
  std::erase(output, '\n');
  EXPECT_FALSE(holds_control_byte(output)) << outcome.output;
  EXPECT_EQ(output.find_first_of("\xff\xfe"), std::string::npos) << outcome.output;
  EXPECT_NE(output.find(dir / "a\\xff\\xfe.txt"), std::string::npos) << outcome.output;
}

// A name in another code page is saved in UTF-8, and shown as it is on the disk. The server keeps the
// name's bytes as they come.
TEST(HostProgram, ShowsAnFtpNameInAnotherCodePageAsItIsSaved) {
  ftp_server server{"handler.decode = lambda self, line: line.decode('utf8', 'surrogateescape')\n"};
  const std::string content = random_bytes(20'000, 15);
  server.put("\xd6\xd0\xce\xc4.bin", content);  // 中文 in GBK
  temp_dir dir;
  const command_outcome outcome = run_host(dir, {server.url("%D6%D0%CE%C4.bin")});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(read_file(dir / "中文.bin"), content);
  EXPECT_NE(outcome.output.find("saved as " + (dir / "中文.bin")), std::string::npos) << outcome.output;
  // The next run finds it under that name, and fetches nothing again.
  const command_outcome again = run_host(dir, {server.url("%D6%D0%CE%C4.bin")});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find("already saved as " + (dir / "中文.bin")), std::string::npos) << again.output;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{".dravex-get", "中文.bin"}));
}

// The file system's limit holds for each name in a path, and a folder that takes files is no help.
TEST(HostProgram, SaysThatANameIsTooLong) {
  const std::string content = random_bytes(20'000, 13);
  scripted_server server{[&](const scripted_request& request) { return honest_reply(request, content); }};
  temp_dir dir;
  const command_outcome outcome = run_host(dir, {server.url("/" + std::string(320, 'n') + ".bin")});
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("the file name is too long"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("writable"), std::string::npos) << outcome.output;
}

TEST(HostProgram, ProgressFitsAnEightyColumnTerminalAndPlainOutputHasNoEmptyLine) {
  // Slow enough that the downloads are seen in progress: a finished file is named, and ends its line, at
  // once.
  nginx http{"limit_rate 100k;"};
  const std::vector<std::string> urls{http.put("one.bin", random_bytes(600'000, 9)),
                                      http.put("chunked-source.bin", random_bytes(300'000, 10))};
  const std::vector<std::string> with_unknown_size{urls[0], http.url("chunked/chunked-source.bin")};
  temp_dir dir;
  std::vector<std::string> arguments{host_program(), "--dir", dir.path()};
  arguments.insert(arguments.end(), with_unknown_size.begin(), with_unknown_size.end());
  const command_outcome shown = run_on_terminal(arguments, 80);
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  const auto segments = shown_segments(shown.output);
  bool progress_seen = false;
  for (const std::string& segment : segments) {
    if (segment.find(" files") == std::string::npos && segment.find('%') == std::string::npos) continue;
    progress_seen = true;
    EXPECT_LT(segment.size(), 80u) << segment;
  }
  EXPECT_TRUE(progress_seen) << shown.output;
  EXPECT_EQ(std::ranges::count_if(
                segments,
                [](const std::string& segment) { return segment.find(": saved as ") != std::string::npos; }),
            2)
      << shown.output;

  // Standard output alone: the library's store writes its own lines to standard error.
  temp_dir plain_dir;
  std::vector<std::string> quiet{"/bin/sh",      "-c",    "exec \"$0\" \"$@\" 2>/dev/null",
                                 host_program(), "--dir", plain_dir.path()};
  quiet.insert(quiet.end(), urls.begin(), urls.end());
  const command_outcome plain = run_command(quiet);
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  EXPECT_FALSE(plain.output.starts_with("\n")) << plain.output;
  EXPECT_EQ(plain.output.find("\n\n"), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find('\r'), std::string::npos) << plain.output;
}

// While the task tries again, the line says what the server answers, not that it is silent.
TEST(HostProgram, SaysWhatTheServerAnswersWhileItTriesAgain) {
  nginx http;
  temp_dir dir;
  const std::string expected = "the server answered 404 Not Found, trying again: ";
  const command_outcome shown =
      run_on_terminal({host_program(), "--dir", dir.path(), http.url("missing.bin")}, 80,
                      [&](const std::string& output) { return output.find(expected) != std::string::npos; });
  EXPECT_EQ(shown.exit_code, 130) << shown.output;
  bool answered = false;
  for (const std::string& segment : shown_segments(shown.output)) {
    EXPECT_EQ(segment.find("no answer"), std::string::npos) << segment;
    answered = answered || segment.find(expected) != std::string::npos;
    EXPECT_LT(segment.size(), 80U) << segment;
  }
  EXPECT_TRUE(answered) << shown.output;
}

// A server that is full for a while, as one that still counts the connection of a program that was just
// killed, refuses a right login as it would a wrong one: it is waited for, and the line counts no tries that
// were not made.
TEST(HostProgram, WaitsForAnFtpServerThatRefusesARightLoginForAWhile) {
  ftp_server server{R"(
import time
started = time.monotonic()
take_pass = handler.ftp_PASS
def ftp_PASS(self, line):
    if time.monotonic() - started < 5:
        self.username = ''
        return self.respond('530 Sorry, the maximum number of allowed clients (1) are already connected.')
    return take_pass(self, line)
handler.ftp_PASS = ftp_PASS
)"};
  const std::string content = random_bytes(300'000, 16);
  server.put("busy.bin", content);
  temp_dir dir;
  const command_outcome shown =
      run_on_terminal({host_program(), "--dir", dir.path(), server.url("busy.bin", "user:secret")}, 80);
  ASSERT_EQ(shown.exit_code, 0) << shown.output;
  EXPECT_EQ(read_file(dir / "busy.bin"), content);
  EXPECT_EQ(shown.output.find(" of 101"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("waiting for the server: "), std::string::npos) << shown.output;
}

TEST(HostProgram, SaysWhatEachOptionDoesAndWhatIsWrongWithACommand) {
  struct command_case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  };
  const std::vector<command_case> cases{
      {{"--help"}, 0, "--jobs N"},
      {{"-h"}, 0, "--limit KIB"},
      {{"--bogus", "http://127.0.0.1/a"}, 2, "unknown option --bogus"},
      {{"--jobs", "99", "http://127.0.0.1/a"}, 2, "--jobs 99: the value must be a whole number from 1 to 15"},
      {{"--limit", "fast", "http://127.0.0.1/a"}, 2, "--limit fast"},
      {{"http://127.0.0.1/a", "--jobs"}, 2, "--jobs needs a value"},
      {{}, 2, "no URL given"},
      {{"http://localhost/a"}, 1, "give a dotted IPv4 address"},
      {{"http://[::1]:8080/a"}, 1, "IPv6 addresses are not supported"},
      {{"https://127.0.0.1/a"}, 1, "no TLS"},
  };
  for (const command_case& command : cases) {
    std::vector<std::string> arguments{host_program()};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    const command_outcome outcome = run_command(arguments);
    SCOPED_TRACE(outcome.output);
    EXPECT_EQ(outcome.exit_code, command.exit_code);
    EXPECT_NE(outcome.output.find(command.says), std::string::npos);
  }

  nginx http;
  const std::string content = random_bytes(50'000, 11);
  const std::string url = http.put("deep.bin", content);
  temp_dir dir;
  const std::string nested = dir / "a/b/c";
  const command_outcome outcome = run_command({host_program(), "--dir", nested, url});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
  EXPECT_EQ(read_file(nested + "/deep.bin"), content);
}

// The line tells the truth through the whole wait for a dead origin: a try each second, then the last one,
// then the minute in which the library has nothing left to try before it fails the task. An FTP server that
// refuses the login is tried less often, and the line gives it the seconds alone.
TEST(HostProgram, SaysWhatTheWaitForADeadOriginIsAtEachSecond) {
  struct moment {
    uint32_t waited_s;
    bool counts_tries;
    std::string says;
    std::string short_form;
  };
  const std::vector<moment> moments{
      {0, true, "trying again: 1 of 101", "retry 1/101"},
      {99, true, "trying again: 100 of 101", "retry 100/101"},
      {100, true, "last try: 101 of 101", "retry 101/101"},
      {101, true, "all 101 tries failed, giving up within a minute", "giving up"},
      {160, true, "all 101 tries failed, giving up within a minute", "giving up"},
      {11, false, "waiting for the server: 11 s", "wait 11 s"},
      {160, false, "waiting for the server: 160 s", "wait 160 s"},
  };
  for (const moment& at : moments) {
    SCOPED_TRACE(at.waited_s);
    std::array<char, 96> text{};
    origin_wait_text(at.waited_s, at.counts_tries, text.data(), text.size());
    EXPECT_EQ(text.data(), at.says);
    origin_wait_short_text(at.waited_s, at.counts_tries, text.data(), text.size());
    EXPECT_EQ(text.data(), at.short_form);
    // The shortest form is what a terminal of the narrowest width shows.
    EXPECT_LT(std::string{text.data()}.size(), 20U);
  }
}

// The response to the probe of the JSON server, or what came of it within five seconds.
std::string probe_response(uint16_t port) {
  const int client = send_to_loopback(port, "GET /zarnikcom/check HTTP/1.1\r\n\r\n");
  if (client < 0) return "";
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string response;
  std::array<char, 512> buffer{};
  for (ssize_t got = 0; (got = ::recv(client, buffer.data(), buffer.size(), 0)) > 0;)
    response.append(buffer.data(), static_cast<size_t>(got));
  ::close(client);
  return response;
}

// With its port taken, the port printed is the one that answers. The port is one of this test's own, set in
// the state folder's settings, since the default one is shared with every other test.
TEST(HostProgram, PrintsThePortThatItServesOn) {
  const uint16_t configured = free_port();
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address{
      .sin_family = AF_INET, .sin_port = htons(configured), .sin_addr = {htonl(INADDR_ANY)}};
  // Held here, it accepts and never answers.
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  temp_dir dir;
  std::filesystem::create_directories(dir / "state");
  write_file(dir / "state/quib.cfg", "quib.http_server_port=" + std::to_string(configured) + "\n");
  constexpr std::string_view SAYS = "serving JSON commands on port ";
  std::optional<unsigned long> printed;
  std::string probe;
  const command_outcome outcome =
      run_on_terminal({host_program(), "--serve", "--dir", dir.path(), "--state", dir / "state"}, 80,
                      [&](const std::string& output) {
                        const size_t at = output.find(SAYS);
                        if (at == std::string::npos || output.find("; Ctrl-C ends", at) == std::string::npos)
                          return false;
                        printed = std::stoul(output.substr(at + SAYS.size()));
                        probe = probe_response(static_cast<uint16_t>(*printed));
                        return true;
                      });
  ::close(taken);
  ASSERT_TRUE(printed.has_value()) << outcome.output;
  EXPECT_NE(*printed, configured);
  EXPECT_TRUE(probe.starts_with("HTTP/1.1 200 OK\r\n")) << "nothing of ours answers on the port printed";
}

}  // namespace
}  // namespace dravex::test
