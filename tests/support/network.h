// Loopback ports for the servers that tests start.
#pragma once

#include <cstdint>

#include "platform/os/address.h"

namespace dravex::test {

// Ports are in host byte order.
ka_sockaddr loopback_address(uint16_t port);

// A port that is free for TCP and UDP, and that no other test gets for as long as this process lives.
uint16_t free_port();

// Both find out by connecting, so the server sees a connection that says nothing.
[[nodiscard]] bool is_listening(uint16_t port);
[[nodiscard]] bool wait_until_listening(uint16_t port);

}  // namespace dravex::test
