// How many JSON commands one client gets answered in a second, each on a connection of its own, through the
// server's workers, the host interface and the manager's thread; and how long a command waits for its answer
// while forty slow clients trickle their requests in, beside aria2c's RPC server given the same crowd. Exits
// with 1 when a command goes unanswered, or the slowest answer beside the crowd takes more than two seconds.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dravex/json_server.h>
#include <dravex/manager.h>

#include "control/control_hooks_fill.h"
#include "control/json_server/json_server.h"
#include "figures.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"

namespace dravex {
namespace {

constexpr int COMMANDS = 20000;
constexpr int SLOW_CLIENTS = 40;
constexpr auto TRICKLE_PAUSE = std::chrono::milliseconds{250};  // between two bytes of each slow client
constexpr double ANSWER_TARGET_S = 2;
constexpr int CROWD_COMMANDS = 20;
constexpr int SLOW_BODY_LENGTH = 100;  // more than a slow client sends in the run  // asked beside the crowd
constexpr auto GIVE_UP = std::chrono::seconds{10};  // a command unanswered by then counts as such
constexpr std::string_view LENGTH_FIELD = "Content-Length: ";

int connect_to(uint16_t port) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(client);
    return -1;
  }
  return client;
}

bool send_text(int client, const std::string& text) {
  return ::send(client, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Clients that send a whole head and then a byte of their body now and then; one that the server closes
// comes back, so that the crowd stays whole.
class slow_crowd {
 public:
  slow_crowd(uint16_t port, std::string head) : port_{port}, head_{std::move(head)} {
    for (int index = 0; index < SLOW_CLIENTS; ++index) clients_.push_back(arrive());
  }
  slow_crowd(const slow_crowd&) = delete;
  slow_crowd& operator=(const slow_crowd&) = delete;
  ~slow_crowd() {
    for (const int client : clients_) ::close(client);
  }

  void trickle() {
    for (int& client : clients_) {
      if (client >= 0 && send_text(client, " ")) continue;
      ::close(client);
      client = arrive();
    }
  }

 private:
  int arrive() {
    const int client = connect_to(port_);
    if (client >= 0) ignore_result(result{send_text(client, head_) ? SUCCESS : FAILURE});
    return client;
  }

  uint16_t port_;
  std::string head_;
  std::vector<int> clients_;
};

// The whole response, read to its length or to the close; nothing when none comes within ten seconds.
std::optional<std::string> ask(uint16_t port, const std::string& request) {
  const int client = connect_to(port);
  if (client < 0) return std::nullopt;
  const timeval limit{.tv_sec = GIVE_UP.count(), .tv_usec = 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::optional<std::string> response;
  if (send_text(client, request)) {
    response.emplace();
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; (got = ::recv(client, buffer.data(), buffer.size(), 0)) > 0;) {
      response->append(buffer.data(), static_cast<size_t>(got));
      const size_t head_end = response->find("\r\n\r\n");
      const size_t length_at = response->find(LENGTH_FIELD);
      if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end) continue;
      const size_t length = std::stoul(response->substr(length_at + LENGTH_FIELD.size()));
      if (response->size() >= head_end + 4 + length) break;
    }
    if (response->empty()) response.reset();
  }
  ::close(client);
  return response;
}

struct crowd_outcome {
  double slowest_s = 0;  // a command given up counts with the time it was tried
  int unanswered = 0;
};

// Commands each asked while the crowd trickles on, and asked again until it is answered or given up,
// as a client would: a reset is no answer.
crowd_outcome beside_the_crowd(uint16_t port, const std::string& crowd_head, const std::string& request,
                               std::string_view answer_mark) {
  slow_crowd crowd{port, crowd_head};
  crowd_outcome outcome;
  for (int round = 0; round < CROWD_COMMANDS; ++round) {
    std::this_thread::sleep_for(TRICKLE_PAUSE);
    crowd.trickle();
    const auto asked = std::chrono::steady_clock::now();
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() - asked < GIVE_UP) {
      const std::optional<std::string> response = ask(port, request);
      answered = response && response->find(answer_mark) != std::string::npos;
      if (!answered) {
        std::this_thread::sleep_for(TRICKLE_PAUSE);
        crowd.trickle();
      }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (!answered) ++outcome.unanswered;
    outcome.slowest_s = std::max(outcome.slowest_s, took);
  }
  return outcome;
}

std::string post(std::string_view target, std::string_view body) {
  return "POST " + std::string{target} +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string{body};
}

// The head of a request whose body never comes whole.
std::string slow_head(std::string_view target) {
  return "POST " + std::string{target} +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(SLOW_BODY_LENGTH) + "\r\n\r\n";
}

std::optional<crowd_outcome> aria2c_beside_the_crowd(const test::temp_dir& scratch) {
  const uint16_t port = test::free_port();
  test::child_process aria2c{{test::find_program("aria2c"), "--enable-rpc", "--rpc-listen-all=false",
                              "--rpc-listen-port=" + std::to_string(port), "--dir=" + scratch.path(), "-q"}};
  if (!test::wait_until_listening(port)) return std::nullopt;
  return beside_the_crowd(port, slow_head("/jsonrpc"),
                          post("/jsonrpc", R"({"jsonrpc":"2.0","id":"q","method":"aria2.getVersion"})"),
                          "\"result\"");
}

bool one_command(uint16_t port, const std::string& request) {
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  bool answered = false;
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(client, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::array<char, 1024> buffer{};
    std::string response;
    for (ssize_t got = 0; (got = ::recv(client, buffer.data(), buffer.size(), 0)) > 0;) {
      response.append(buffer.data(), static_cast<size_t>(got));
    }
    answered = response.ends_with("\r\n\r\n[ 0, 0 ]");
  }
  ::close(client);
  return answered;
}

int run() {
  if (!control_hooks_filled()) return 1;
  const test::temp_dir state;
  if (quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())) != 0) return 1;
  const uint16_t setting = test::free_port();
  if (ogm_set_http_server_port(setting) != 0 || json_server_start() != 0 ||
      !test::wait_until_listening(setting)) {
    return 1;
  }

  const std::string body = "in=%7B%2218%22%3A%5B%5D%7D";  // {"18":[]}, the task count
  const std::string request = "POST /zarnikcom/web-request/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  int answered = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int index = 0; index < COMMANDS; ++index) answered += one_command(setting, request) ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("JSON commands from one client: %d of %d answered in %.2f s, %.0f commands/s\n", answered,
              COMMANDS, seconds, answered / seconds);
  bench::report_figure("JSON commands from one client, a connection each", answered / seconds, "a second");

  const crowd_outcome ours =
      beside_the_crowd(setting, slow_head("/zarnikcom/web-request/"),
                       post("/zarnikcom/web-request/", "in=%7B%2218%22%3A%5B%5D%7D"), "[ 0, 0 ]");
  const std::optional<crowd_outcome> peer = aria2c_beside_the_crowd(state);
  std::printf("beside %d slow clients: %d of %d unanswered, the slowest answer in %.3f s", SLOW_CLIENTS,
              ours.unanswered, CROWD_COMMANDS, ours.slowest_s);
  if (peer)
    std::printf("; aria2c's RPC: %d of %d unanswered, the slowest in %.3f s", peer->unanswered,
                CROWD_COMMANDS, peer->slowest_s);
  std::printf(" (target at most %.0f s)\n", ANSWER_TARGET_S);
  const std::string what = "the slowest of " + std::to_string(CROWD_COMMANDS) +
                           " JSON commands asked beside " + std::to_string(SLOW_CLIENTS) +
                           " clients that send a body byte every " + std::to_string(TRICKLE_PAUSE.count()) +
                           " ms";
  if (peer)
    bench::report_figure(what, ours.slowest_s, "s", {{"aria2c's RPC", peer->slowest_s}});
  else
    bench::report_figure(what, ours.slowest_s, "s");

  ignore_result(result{static_cast<uint32_t>(json_server_close())});
  json_server_join();
  ignore_result(result{quib_uninit()});
  return answered == COMMANDS && ours.unanswered == 0 && ours.slowest_s <= ANSWER_TARGET_S ? 0 : 1;
}

}  // namespace
}  // namespace dravex

int main() {
  return dravex::run();
}
