/*
 * Hands out ports that concurrent test processes do not share, probes loopback servers, and reruns
 * a test in a network namespace of its own. free_port() draws candidates from the counter in
 * g_ports, claims each by a file lock and then tries to bind it; is_listening() connects through
 * the same helper. The rerun is told from the first run by an environment variable.
 */
#include "support/network.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "platform/os/system_call.h"
#include "support/child_process.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Set in the process that runs a test inside a network namespace of its own.
constexpr const char* OWN_NETWORK = "DRAVEX_TEST_OWN_NETWORK";

// Below the range that the system gives to outgoing connections, and above the library's own fixed ports.
constexpr uint16_t FIRST_PORT = 12000;
// With FIRST_PORT this gives 12000 to 31999.
constexpr uint16_t PORT_COUNT = 20000;
constexpr mode_t CLAIMS_PERMISSIONS = 0600;

int open_claims() {
  // The user's id is in the name because the permissions shut other users out of the file.
  const auto path =
      std::filesystem::temp_directory_path() / ("dravex-test-ports-" + std::to_string(getuid()));
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, CLAIMS_PERMISSIONS);
}

// A process claims a port by locking that byte of a shared, empty file. The file is opened before any test
// counts descriptors.
struct port_state {
  // Stays open with the process: closing any descriptor of this file would drop all the locks that
  // the process holds on it.
  system_handle claims{open_claims()};
  // A random start keeps processes that run side by side from trying the same ports in step.
  std::atomic<uint32_t> next{std::random_device{}() % PORT_COUNT};
};
port_state g_ports;

// F_SETLK fails at once when another process holds the byte. It does not stop this process from
// claiming a port twice; the counter keeps those apart until it has gone round. Bytes past the end
// can be locked, so the file stays empty.
bool claim(uint16_t port) {
  const struct flock byte { .l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = port, .l_len = 1 };
  return fcntl(g_ports.claims.get(), F_SETLK, &byte) == 0;
}

// Goes to the system directly, because a test may have replaced the library's socket functions.
bool succeeds(int (*call)(int, const sockaddr*, socklen_t), int type, uint32_t address, uint16_t port) {
  const system_handle probe{socket(AF_INET, type | SOCK_CLOEXEC, 0)};
  const sockaddr_in target{
      .sin_family = AF_INET, .sin_port = ka_htons(port), .sin_addr = {ka_htonl(address)}};
  return call(probe.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

bool bring_loopback_up() {
  const system_handle control{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first because setting them replaces the whole set.
  if (ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return false;
  request.ifr_flags = static_cast<int16_t>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  return ioctl(control.get(), SIOCSIFFLAGS, &request) == 0;
}

}  // namespace

ka_sockaddr loopback_address(uint16_t port) {
  return {.port = ka_htons(port), .address = ka_htonl(INADDR_LOOPBACK)};
}

int send_to_loopback(uint16_t port, std::string_view request, int receive_window) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connect, since the window scale is agreed on in the handshake.
  if (receive_window > 0)
    setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUF, &receive_window, sizeof receive_window);
  const sockaddr_in target{
      .sin_family = AF_INET, .sin_port = ka_htons(port), .sin_addr = {ka_htonl(INADDR_LOOPBACK)}};
  if (connect(socket_fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
      send(socket_fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    close(socket_fd);
    return -1;
  }
  return socket_fd;
}

uint16_t free_port() {
  for (int tries = 0; tries < PORT_COUNT; ++tries) {
    // The counter wraps inside the range: 20001 gives 12001.
    const auto port = static_cast<uint16_t>(FIRST_PORT + g_ports.next++ % PORT_COUNT);
    // Claimed before it is probed, so that two processes do not try to bind the same port at once.
    if (claim(port) && succeeds(bind, SOCK_STREAM, INADDR_ANY, port) &&
        succeeds(bind, SOCK_DGRAM, INADDR_ANY, port)) {
      return port;
    }
  }
  throw std::runtime_error{"no free port"};
}

bool is_listening(uint16_t port) {
  return succeeds(connect, SOCK_STREAM, INADDR_LOOPBACK, port);
}

bool wait_until_listening(uint16_t port) {
  return wait_until([port] { return is_listening(port); });
}

bool in_own_network_namespace() {
  // Only the rerun has the variable, which keeps it from starting another. unshare moves just the
  // calling thread, and threads made later follow it, so a test asks this before it starts any.
  if (std::getenv(OWN_NETWORK) != nullptr) {
    if (unshare(CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "no network namespace of its own: " << std::strerror(errno);
      return false;
    }
    EXPECT_TRUE(bring_loopback_up());
    return true;
  }
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string{test.test_suite_name()} + "." + test.name();
  const command_outcome outcome =
      run_command({std::filesystem::read_symlink("/proc/self/exe"), "--gtest_filter=" + name},
                  {.environment = {std::string{OWN_NETWORK} + "=1"}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  // An exit code of 0 is not enough: a skipped test, or a filter that matches nothing, gives that
  // too.
  EXPECT_NE(outcome.output.find("[  PASSED  ] 1 test."), std::string::npos) << outcome.output;
  return false;
}

}  // namespace dravex::test
