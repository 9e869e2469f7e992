// The bytes that all socket operations have moved since the library was loaded. They wrap. Any thread.
#pragma once

#include <cstdint>

namespace dravex {

[[nodiscard]] uint32_t socket_tcp_device_recved_bytes();
[[nodiscard]] uint32_t socket_tcp_device_send_bytes();
[[nodiscard]] uint32_t socket_udp_device_recved_bytes();
[[nodiscard]] uint32_t socket_udp_device_send_bytes();

}  // namespace dravex
