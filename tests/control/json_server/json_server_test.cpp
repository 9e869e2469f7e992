/*
 * Runs the HTTP server for JSON commands on a loopback port and talks to it through plain sockets.
 * The fixture stands in for the manager: its hooks supply the port, record the port the server
 * stores and run the commands. A test sets its hooks first, starts the server, sends requests
 * whole or in pieces, and compares everything received until the server closes the connection. The
 * server's state belongs to the whole process, so it is closed and then joined before the next
 * test starts it again. Besides plain replies, the tests cover foreign host names, malformed and
 * slow requests, a lack of descriptors, taken ports and the order of start and close.
 */
#include "control/json_server/json_server.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/json/json_interface.h"
#include "platform/os/clock.h"
#include "support/child_process.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Owns one descriptor and closes it exactly once; a negative number means that there is none. It
// can be moved into a vector but not copied or assigned, so no two objects ever close the same
// descriptor.
class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_{fd} {}
  // Leaves -1 in the source, whose destructor then closes nothing. Without that, a growing vector
  // would close the descriptors it had just moved.
  unique_fd(unique_fd&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Addresses in host order.
bool connects(uint32_t to, uint16_t port, const unique_fd& client) {
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(to)}};
  // False stands for every failure alike, whether the connection was refused or the socket could
  // not be made.
  return ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// A failed connection is recorded but does not stop the test. The caller then gets an unconnected
// socket, on which send_all gives up and read_all returns an empty string.
unique_fd connect_to(uint16_t port) {
  unique_fd client{::socket(AF_INET, SOCK_STREAM, 0)};
  EXPECT_TRUE(connects(INADDR_LOOPBACK, port, client));
  return client;
}

// An IPv4 address of this machine that others on its network may reach, in host order.
std::optional<uint32_t> network_address() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::optional<uint32_t> found;
  // Stops at the first address found. The result is a copied number, so the list can be freed
  // right after the loop.
  for (const ifaddrs* each = all; each != nullptr && !found; each = each->ifa_next) {
    // An interface without an address has a null pointer here, which must be checked before the
    // family is read.
    if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr);
    if (address >> 24U != IN_LOOPBACKNET) found = address;
  }
  freeifaddrs(all);
  return found;
}

// One send may take only part of the data, so the loop drops what was taken and goes on. A failure
// ends it quietly, because some tests send to a server that closes early and judge by the response
// instead. MSG_NOSIGNAL keeps a closed connection from killing the test process with SIGPIPE.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<size_t>(sent));
  }
}

// Everything until the server closes.
std::string read_all(int fd) {
  std::string response;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    // Zero is an orderly close and a negative result a reset; either way, what came before is
    // returned. The call blocks, so the loop depends on the server closing after its response,
    // even though json_reply expects a keep-alive field in it.
    if (got <= 0) return response;
    response.append(buffer.data(), static_cast<size_t>(got));
  }
}

// Sends the request in `pieces` parts, a moment apart, and gives back the whole response.
std::string round_trip(uint16_t port, std::string_view request, size_t pieces = 1) {
  const unique_fd client = connect_to(port);
  // Rounds up so that there are never more parts than asked for: 10 bytes in 3 pieces give a step
  // of 4 and parts of 4, 4 and 2, where rounding down would give four parts. The number of pieces
  // must not be 0.
  const size_t step = (request.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < request.size(); at += step) {
    send_all(client.get(), request.substr(at, step));
    // The pause makes it likely that the server reads the parts separately; without it, TCP could
    // join them into one read.
    if (pieces > 1) std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return read_all(client.get());
}

// The server has closed the connection, with or without a reset.
bool closed_by_server(const unique_fd& client) {
  pollfd ready{.fd = client.get(), .events = POLLIN, .revents = 0};
  // With a timeout of 0 this only looks. No event means that the connection is open and quiet.
  if (::poll(&ready, 1, 0) != 1) return false;
  char byte = 0;
  // An event can also mean data, so one byte is tried: a positive count means data, 0 a close and
  // -1 a reset. MSG_PEEK leaves the byte in place for a later read_all.
  return ::recv(client.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// The length field is written straight after the colon, with whatever space it brings, so a test
// can declare a length that does not match the body.
std::string post(std::string_view body, std::string_view length_field) {
  return "POST /zarnikcom/web-request/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:" +
         std::string{length_field} + "\r\n\r\n" + std::string{body};
}

std::string post(std::string_view body) {
  return post(body, " " + std::to_string(body.size()));
}

// The whole response as the server must send it, byte for byte, with the length taken from the
// text.
std::string json_reply(std::string_view text) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nContent-Type: application/json\r\nConnection: keep-alive\r\n\r\n" + std::string{text};
}

// A refused command and a refused probe get this same response, without a body and with the
// connection closed.
constexpr std::string_view REFUSED =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// setting_ is the port the manager would hold, and stored_ is the port the server last wrote back.
// They are kept apart so that a test can compare them, and are atomic because the hooks run while
// the test's own thread waits for a reply.
class JsonServer : public ::testing::Test {
 protected:
  void SetUp() override {
    setting_ = free_port();
    answer_with([](std::string_view request, std::span<char> reply, uint32_t& length) {
      return mc_json_call(request, reply, length);
    });
  }

  // A manager that holds the port setting and runs commands with `json_call`.
  void answer_with(decltype(json_server_hooks::json_call) json_call) {
    // Replaces all the hooks together, so a test that wants its own commands calls this before
    // start(). The port hooks capture the fixture, which must outlive the server.
    json_server_set_hooks({.get_port =
                               [this](uint32_t& port) {
                                 port = setting_.load();
                                 return SUCCESS;
                               },
                           .set_port =
                               [this](uint32_t port) {
                                 stored_ = port;
                                 return SUCCESS;
                               },
                           .json_call = std::move(json_call)});
  }

  void TearDown() override {
    // The result is ignored because a test may have closed the server already, and a second close
    // then reports FAILURE. The join must follow, so that no hook runs once the fixture is gone.
    ignore_result(json_server_close_impl());
    json_server_join();
  }

  uint16_t start() {
    EXPECT_EQ(json_server_start_impl(), SUCCESS);
    // A bound port of 0 means that the server is not listening.
    EXPECT_TRUE(wait_until([] { return json_server_bound_port() != 0; }));
    return json_server_bound_port();
  }

  std::atomic<uint32_t> setting_{0};
  std::atomic<uint32_t> stored_{0};
};

TEST_F(JsonServer, AnswersTheProbeWithTheImage) {
  const uint16_t port = start();
  const std::string response = round_trip(port, "GET /zarnikcom/check?t=1 HTTP/1.1\r\n\r\n");
  const std::string header =
      "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Length: 43\r\nContent-Type: image/gif\r\n"
      "Cache-Control: max-age=86400\r\nConnection: keep-alive\r\n\r\n";
  // Fatal on purpose: with a response shorter than the header, substr below would throw instead of
  // reporting a failure.
  ASSERT_EQ(response.size(), header.size() + 43);
  EXPECT_EQ(response.substr(0, header.size()), header);
  EXPECT_EQ(response.substr(header.size(), 6), "GIF89a");
  EXPECT_EQ(round_trip(port, "GET /zarnikcom/checkx HTTP/1.1\r\n\r\n"), response) << "routes are prefixes";
}

TEST_F(JsonServer, ListensOnThisMachineAlone) {
  const uint16_t port = start();
  EXPECT_EQ(ka_ntohl(json_server_bound_address().address), INADDR_LOOPBACK);
  if (const auto elsewhere = network_address()) {
    const unique_fd client{::socket(AF_INET, SOCK_STREAM, 0)};
    EXPECT_FALSE(connects(*elsewhere, port, client)) << "reached from the network";
  }
}

// A page under a name that its DNS server turns into 127.0.0.1 reaches the port too, and its browser names
// that name in the Host field.
TEST_F(JsonServer, ObeysOnlyRequestsThatNameThisMachine) {
  // Counts the commands that reach the hook, so the test can tell a refused command from one that
  // ran and merely got a refusal as its response.
  std::atomic<int> ran{0};
  answer_with([&ran](std::string_view /*request*/, std::span<char> reply, uint32_t& /*length*/) {
    ++ran;
    std::ranges::copy(std::string_view{"[ 0, 1 ]"}, reply.begin());
    return SUCCESS;
  });
  const uint16_t port = start();
  const std::string at = ":" + std::to_string(port);
  const std::string body = R"(in={"0":["QUIB_URL","/tmp","","http://127.0.0.1:1/f","","",0,0,""]})";
  // The fields are whole header lines with their line ends, so an empty string gives a request
  // with no Host field at all.
  const auto command = [&](std::string_view fields) {
    return "POST /zarnikcom/web-request/ HTTP/1.1\r\n" + std::string{fields} +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto probe = [](std::string_view fields) {
    return "GET /zarnikcom/check HTTP/1.1\r\n" + std::string{fields} + "\r\n";
  };
  const std::vector<std::string> foreign = {
      "Host: rebind.example" + at + "\r\n",
      "Host: rebind.example\r\n",
      "host: rebind.example" + at + "\r\n",
      "Host: 127.0.0.1.rebind.example" + at + "\r\n",
      "Host: localhost.rebind.example\r\n",
      "Host: 127.0.0.1.\r\n",
      "Host: 127.0.0.256\r\n",
      "Host: 0.0.0.0" + at + "\r\n",
      "Host: 192.0.2.7" + at + "\r\n",
      "Host: [::2]" + at + "\r\n",
      "Host: 127.0.0.1:x\r\n",
      "Host: \r\n",
      "Host: 127.0.0.1" + at + "\r\nHost: rebind.example\r\n",
  };
  for (const std::string& fields : foreign) {
    SCOPED_TRACE(fields);
    EXPECT_EQ(round_trip(port, command(fields)), REFUSED);
    EXPECT_EQ(round_trip(port, probe(fields)), REFUSED);
  }
  EXPECT_EQ(ran.load(), 0) << "a refused command ran";

  const std::vector<std::string> own = {
      "Host: 127.0.0.1" + at + "\r\n",
      "Host: localhost" + at + "\r\n",
      "Host: LocalHost\r\n",
      "Host: 127.0.0.1\r\n",
      "Host: 127.1.2.3" + at + "\r\n",
      "Host: [::1]" + at + "\r\n",
      "Host: [::1]\r\n",
      "",  // no browser sends a request without the field
  };
  for (const std::string& fields : own) {
    SCOPED_TRACE(fields);
    // The hook counts before it replies, so the number is final once the response has arrived:
    // each command must add exactly 1.
    const int before = ran.load();
    EXPECT_EQ(round_trip(port, command(fields)), json_reply("[ 0, 1 ]"));
    EXPECT_EQ(ran.load(), before + 1);
    EXPECT_TRUE(round_trip(port, probe(fields)).starts_with("HTTP/1.1 200 OK\r\nServer: nginx\r\n"));
  }
}

TEST_F(JsonServer, ClosesHostileRequestsAndStaysUp) {
  const uint16_t port = start();
  // The command itself has 12 bytes, so 100340 spaces bring the body to 100352, the largest one
  // accepted. One more space, in a row below, gets the connection closed without a reply.
  const std::string padding(100352 - std::string_view{"in={\"17\":[]}"}.size(), ' ');
  const std::string largest = "in={\"17\":[]}" + padding;
  // Each row holds a name, the request, the number of pieces and the expected response. An empty
  // response means that the server closes without a word. Wrong arguments still give status 200,
  // with the error number in the body. In the row with trailing bytes, the declared 12 cover
  // exactly the command, and the rest is ignored.
  const std::vector<std::tuple<const char*, std::string, size_t, std::string>> cases = {
      {"a command", post("in=%7B%2217%22%3A%5B%5D%7D"), 1, json_reply("[0]")},
      {"wrong types", post(R"(in={"17":{"2":5}})"), 1, json_reply("[105477]")},
      {"an unknown command", post(R"(in={"99":[]})"), 1, ""},
      {"line feeds in the request", post("in={\"17\"\n:\r\n[\n]}"), 1, json_reply("[0]")},
      {"a body of 100352 bytes in 100 pieces", post(largest), 100, json_reply("[0]")},
      {"a body of 100353 bytes", post(largest + " "), 1, ""},
      {"a negative length", post(R"(in={"17":[]})", " -5"), 1, ""},
      {"no length", "POST /zarnikcom/web-request/ HTTP/1.1\r\n\r\nin={\"17\":[]}", 1, ""},
      {"more bytes than declared", post(R"(in={"17":[]}trailing)", " 12"), 1, json_reply("[0]")},
      {"no request mark", post(R"({"17":[]})"), 1, ""},
      {"a request mark at the very end", post("xxin"), 1, ""},
      {"the route in lower case", "get /zarnikcom/check HTTP/1.1\r\n\r\n", 1, ""},
      {"a header that never ends", std::string(3000, 'a'), 1, ""},
      {"a silent command", post(R"(in={"14":["cdnuni"]})"), 1, ""},
  };
  for (const auto& [name, request, pieces, response] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(round_trip(port, request, pieces), response);
  }
  // An ordinary command after all the rows shows that none of them stopped the server.
  EXPECT_EQ(round_trip(port, post(R"(in={"17":[]})")), json_reply("[0]"));
}

// Clients that send their requests a little at a time, more of them than the server reads at once, and
// bodies that together pass what it holds: a command from a client that sends at once is answered all the
// same (how soon is a figure of bench/json_commands.cpp).
TEST_F(JsonServer, SlowClientsHoldNoCommandBack) {
  const uint16_t port = start();
  // Ends without a length field or a blank line, so that each crowd can add its own.
  const std::string head = "POST /zarnikcom/web-request/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string large(90'000, ' ');
  // Each row gives a name, the number of clients, what each sends at first and what it adds after
  // every round. Together they hold 92 connections open, and the 12 large bodies alone come to
  // 1080000 bytes. No request is ever completed: the second crowd, for one, sends 4 of its 100
  // declared bytes.
  const std::vector<std::tuple<const char*, int, std::string, std::string>> crowds = {
      {"a head a byte at a time", 40, "P", "O"},
      {"a whole head, then a body byte now and then", 40, head + "Content-Length: 100\r\n\r\ni", "n"},
      {"large bodies not yet whole", 12, head + "Content-Length: 100352\r\n\r\n" + large, " "},
  };
  // Keeps every connection open until the test ends, each with the text it sends next; dropping
  // one would free the server from waiting for it.
  std::vector<std::pair<unique_fd, std::string>> slow;
  for (const auto& [name, count, first, next] : crowds) {
    for (int index = 0; index < count; ++index) {
      slow.emplace_back(connect_to(port), next);
      send_all(slow.back().first.get(), first);
    }
  }
  // The command is sent while all the slow requests are still pending. Each slow client then adds
  // a byte, so the next round meets requests that have moved on but are not complete.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(round_trip(port, post(R"(in={"17":[]})")), json_reply("[0]"));
    for (const auto& [client, next] : slow) send_all(client.get(), next);
  }
}

TEST_F(JsonServer, ClosesARequestThatDoesNotArriveInTime) {
  const uint16_t port = start();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a head cut short", "POST /zarnikcom/web-request/ HTTP/1.1\r\nHost: 127.0"},
      {"a body cut short", post(R"(in={"17":[]})").substr(0, post(R"(in={"17":[]})").size() - 3)},
  };
  constexpr auto ARRIVAL_TIME = std::chrono::seconds{5};
  for (const auto& [name, partial] : cases) {
    SCOPED_TRACE(name);
    const unique_fd client = connect_to(port);
    send_all(client.get(), partial);
    // For 300 real milliseconds the clock is not moved, and the connection must stay open: an
    // incomplete request is given time rather than closed at once.
    EXPECT_FALSE(wait_until([&] { return closed_by_server(client); }, std::chrono::milliseconds{300}));
    // The clock moves only once the listener holds the connection, which a test cannot see: it moves again
    // until the connection closes.
    for (int step = 0; step < 20 && !closed_by_server(client); ++step) {
      // Moving the clock spares the test the real wait. Each step allows 250 ms for the close to
      // show, so 20 steps take at most about 5 real seconds.
      advance_clock(ARRIVAL_TIME);
      if (wait_until([&] { return closed_by_server(client); }, std::chrono::milliseconds{250})) break;
    }
    EXPECT_TRUE(closed_by_server(client));
    EXPECT_EQ(read_all(client.get()), "") << "a request cut short was answered";
  }
  EXPECT_EQ(round_trip(port, post(R"(in={"17":[]})")), json_reply("[0]"));
}

TEST_F(JsonServer, AnswersCurlAsTheDocumentationUsesIt) {
  const uint16_t port = start();
  // With a name before the equals sign, curl encodes only what follows it, so the mark in= arrives
  // as it is and the JSON percent-encoded. Command 17 runs the command nested in it and puts its
  // result in the list: command 14, which gets no response when sent alone, shows up here as [0].
  const auto outcome = run_command({"curl", "-s", "--data-urlencode", R"(in={"17":[{"14":["cdnuni"]}]})",
                                    "http://127.0.0.1:" + std::to_string(port) + "/zarnikcom/web-request/"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.output, "[0, [0]]");
}

TEST_F(JsonServer, ServesAgainOnceDescriptorsAreBack) {
  const uint16_t port = start();
  // The child waits on this pipe until the parent has used up its descriptors. It must be made
  // before the fork so that both processes have it.
  std::array<int, 2> go{};
  ASSERT_EQ(::pipe(go.data()), 0);
  // The clients live in a process of their own, so that they connect while this one has no descriptor left
  // and every accept of the server fails.
  const pid_t clients = fork();
  ASSERT_GE(clients, 0);
  // The child leaves through _exit, so it runs none of the parent's test reports or exit handlers.
  // Its status is 0 when every client got its reply, 1 when one did not and 2 when the signal
  // never came.
  if (clients == 0) {
    char signal = 0;
    if (::read(go[0], &signal, 1) != 1) _exit(2);
    constexpr int CLIENTS = 3;
    std::vector<unique_fd> waiting;
    waiting.reserve(CLIENTS);
    // Connecting works even while the server cannot accept, because the kernel completes the
    // handshake and keeps the connection in the listen queue.
    for (int index = 0; index < CLIENTS; ++index) waiting.push_back(connect_to(port));
    for (const auto& client : waiting) send_all(client.get(), post(R"(in={"17":[]})"));
    bool all = true;
    for (const auto& client : waiting) all = all && read_all(client.get()) == json_reply("[0]");
    _exit(all ? 0 : 1);
  }
  std::vector<unique_fd> hoard;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Lowers the soft limit to at most 4096 so that it is quickly reached. The hard limit stays as
  // it was, which allows the soft one to be raised again below.
  const rlimit lowered{.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096), .rlim_max = limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Opens descriptors until the system refuses. The child was forked earlier and has its own
  // table, so it can still open sockets.
  while (true) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    hoard.emplace_back(fd);
  }
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  // Gives the clients time to connect and the server time to fail at accepting them before the
  // descriptors come back.
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  hoard.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ::close(go[0]);
  ::close(go[1]);

  int status = 0;
  // Returns only when the child has read all its replies, or given up, so the status covers the
  // clients that connected during the shortage.
  ASSERT_EQ(waitpid(clients, &status, 0), clients);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the waiting clients were served";
  EXPECT_EQ(round_trip(port, post(R"(in={"17":[]})")), json_reply("[0]"));
}

TEST_F(JsonServer, TakesTheNextPortWhenItsOwnIsTaken) {
  const unique_fd taken{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in address{
      .sin_family = AF_INET, .sin_port = htons(setting_.load()), .sin_addr = {htonl(INADDR_ANY)}};
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The port is held by a listening socket on all addresses, which also keeps the server from
  // binding it on 127.0.0.1.
  ASSERT_EQ(::listen(taken.get(), 1), 0);
  const uint16_t port = start();
  EXPECT_EQ(port, setting_.load() + 1);
  // The server reports the port it really took through the set_port hook, so that the setting
  // leads to it.
  EXPECT_EQ(stored_.load(), port);
}

// The host reads the port from the setting as soon as the start has answered.
TEST_F(JsonServer, TheStartAnswersOnceThePortIsBound) {
  // The port after 65535 does not exist. As a 16-bit number it would wrap to 0, which to bind
  // means any free port.
  constexpr uint16_t LAST_PORT = 65535;
  const std::vector<std::pair<const char*, uint16_t>> cases = {
      {"the port of the setting is taken", free_port()},
      {"the last port is taken, and the next is the system's choice", LAST_PORT},
  };
  for (const auto& [name, setting] : cases) {
    SCOPED_TRACE(name);
    setting_ = setting;
    const unique_fd taken{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(setting), .sin_addr = {htonl(INADDR_ANY)}};
    // A port that someone else holds is taken all the same.
    if (::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      ASSERT_EQ(::listen(taken.get(), 1), 0);
    }
    // Calls the start directly, because start() also waits for a port and would hide one that is
    // bound too late. The port is read right after the answer.
    ASSERT_EQ(json_server_start_impl(), SUCCESS);
    const uint16_t port = json_server_bound_port();
    EXPECT_NE(port, 0);
    EXPECT_NE(port, setting);
    // For the last port, the system picks the replacement, so the test can only ask for one that
    // is not 0 and not the taken port.
    if (setting != LAST_PORT) {
      EXPECT_EQ(port, setting + 1);
    }
    EXPECT_EQ(stored_.load(), port) << "the setting holds another port than the one served";
    EXPECT_EQ(round_trip(port, post(R"(in={"17":[]})")), json_reply("[0]"));
    // Each case needs a server that starts afresh and reads the new setting, so this one is closed
    // and joined before the next turn.
    ASSERT_EQ(json_server_close_impl(), SUCCESS);
    json_server_join();
  }
}

// A host that started the server before the manager starts it again once the manager is up.
TEST_F(JsonServer, AStartOnceTheManagerIsUpAnswersWhenItListens) {
  std::atomic<bool> up{false};
  // Until up is true, the hook fails as it would without a manager, although it already fills in
  // the port.
  json_server_set_hooks({.get_port =
                             [&](uint32_t& port) {
                               port = setting_.load();
                               return up.load() ? SUCCESS : FAILURE;
                             },
                         .json_call = [](std::string_view request, std::span<char> reply,
                                         uint32_t& length) { return mc_json_call(request, reply, length); }});
  // The first start succeeds without a port, since the server is only waiting for the manager. The
  // second, made once the hook works, must not answer before the port is bound, which is why it is
  // read without a wait.
  ASSERT_EQ(json_server_start_impl(), SUCCESS);
  EXPECT_EQ(json_server_bound_port(), 0);
  up = true;
  ASSERT_EQ(json_server_start_impl(), SUCCESS);
  EXPECT_EQ(json_server_bound_port(), setting_.load());
}

TEST_F(JsonServer, StartsAgainAfterAClose) {
  const uint16_t first = start();
  EXPECT_EQ(json_server_start_impl(), SUCCESS) << "a second start changes nothing";
  EXPECT_EQ(json_server_bound_port(), first);
  EXPECT_EQ(json_server_close_impl(), SUCCESS);
  json_server_join();
  // The port must go back to 0 after a close, since start() takes any other value as a sign that
  // the server is listening.
  EXPECT_EQ(json_server_bound_port(), 0);
  const uint16_t second = start();
  EXPECT_EQ(round_trip(second, post(R"(in={"17":[]})")), json_reply("[0]"));
}

TEST_F(JsonServer, ACloseEndsTheWaitForTheManager) {
  // The port hook never succeeds, so the server stays in its wait and needs no other hook.
  json_server_set_hooks({.get_port = [](uint32_t& /*port*/) { return FAILURE; }});
  ASSERT_EQ(json_server_start_impl(), SUCCESS);
  EXPECT_EQ(json_server_close_impl(), SUCCESS) << "the server is closed, although it never listened";
  // After the join the server is gone, so the second close below finds nothing and reports
  // FAILURE. The close in the tear-down meets the same state.
  json_server_join();
  EXPECT_EQ(json_server_bound_port(), 0);
  EXPECT_EQ(json_server_close_impl(), FAILURE) << "no server is there to close";
}

}  // namespace
}  // namespace dravex::test
