// Loopback ports for the servers that tests start.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os/address.h"

namespace dravex::test {

// Ports are in host byte order.
ka_sockaddr loopback_address(uint16_t port);

// A port that is free for TCP and UDP, and that no other test gets for as long as this process lives.
uint16_t free_port();

// Both find out by connecting, so the server sees a connection that says nothing.
[[nodiscard]] bool is_listening(uint16_t port);
[[nodiscard]] bool wait_until_listening(uint16_t port);

// A TCP connection to the loopback port that has sent the request, or -1. A receive window above 0 is set
// before it connects.
[[nodiscard]] int send_to_loopback(uint16_t port, std::string_view request, int receive_window = 0);

}  // namespace dravex::test

namespace dravex::test {

// Runs the calling test again, alone, in a process of its own inside a network namespace that only it sees,
// with its loopback up: there a test may send from addresses that it does not own, and open the engine's
// fixed ports, without touching anything beyond. True in that process, where the test goes on; false in
// the calling one, which has by then checked that the test passed there.
[[nodiscard]] bool in_own_network_namespace();

}  // namespace dravex::test
