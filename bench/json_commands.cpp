// How many JSON commands one client gets answered in a second, each on a connection of its own, through the
// server's workers, the host interface and the manager's thread.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include <dravex/json_server.h>
#include <dravex/manager.h>

#include "control/control_hooks_fill.h"
#include "control/json_server/json_server.h"
#include "figures.h"
#include "support/files.h"
#include "support/network.h"

namespace dravex {
namespace {

constexpr int COMMANDS = 20000;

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

  ignore_result(result{static_cast<uint32_t>(json_server_close())});
  json_server_join();
  ignore_result(result{quib_uninit()});
  return answered == COMMANDS ? 0 : 1;
}

}  // namespace
}  // namespace dravex

int main() {
  return dravex::run();
}
