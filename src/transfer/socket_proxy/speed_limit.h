// The engine-wide speed limits, and the speeds measured over all sockets. Reads and writes wait in two
// first-in-first-out queues until the second's budget allows them. Core thread only, but for the speeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dravex {

struct socket_state;

inline constexpr uint32_t NO_SPEED_LIMIT = 0xFFFFFFFF;

// In KiB/s.
struct speed_limits {
  uint32_t download = NO_SPEED_LIMIT;
  uint32_t upload = NO_SPEED_LIMIT;
};

void sl_set_speed_limit(speed_limits limits);
[[nodiscard]] speed_limits sl_get_speed_limit();

// The most that a server pipe asks for in one receive.
[[nodiscard]] uint32_t sl_get_p2s_recv_block_size();

// Bytes per second, as last measured. Any thread.
[[nodiscard]] uint32_t speed_limit_get_download_speed();
[[nodiscard]] uint32_t speed_limit_get_max_download_speed();
[[nodiscard]] uint32_t speed_limit_get_upload_speed();

// The bytes that the queues may take in the second after a measurement, under a limit in bytes per second.
[[nodiscard]] uint64_t speed_limit_next_budget(uint64_t limit, uint32_t measured_speed);

// The rest serves the socket layer.

struct limited_request {
  const socket_state* socket = nullptr;
  size_t length = 0;              // charged as asked, whatever is then transferred
  std::function<void()> release;  // posts the operation; may run before the add returns
};

// Where the limiter reads the bytes moved so far (they may wrap): all sockets' unless given.
struct moved_bytes {
  std::function<uint32_t()> received;
  std::function<uint32_t()> sent;
};

void init_socket_proxy_speed_limit(moved_bytes counters = {});
void uninit_socket_proxy_speed_limit();

void speed_limit_add_recv_request(limited_request request);
void speed_limit_add_send_request(limited_request request);

// Drops the socket's waiting requests.
void speed_limit_cancel_request(const socket_state& socket);

}  // namespace dravex
