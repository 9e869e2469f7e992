// Command proxies: client connections over which a caller sends framed binary commands and collects the
// numbered replies. Core thread only; an unknown id answers CMD_PROXY_NOT_FOUND.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t CMD_PROXY_HTTP_WRAP = 1U << 0;  // a POST head on commands, an HTTP head on replies
inline constexpr uint32_t CMD_PROXY_ENCIPHER = 1U << 1;   // the AES framing of the hub commands

// A failed proxy shows no reply. Reply ids start at 0, so only the length tells whether one is waiting.
struct cmd_proxy_info {
  result error = SUCCESS;
  uint32_t reply_id = 0;
  uint32_t reply_length = 0;
};

// Closes every proxy. The module needs no start.
void uninit_cmd_proxy_module();

// The address is in network byte order, the port in host order. The first command makes the connection.
result pm_create_cmd_proxy(uint32_t address, uint16_t port, uint32_t flags, uint32_t& id);
result pm_create_cmd_proxy_by_domain(std::string_view host, uint16_t port, uint32_t flags, uint32_t& id);

// Tells of the oldest reply that has not been collected.
result pm_cmd_proxy_get_info(uint32_t id, cmd_proxy_info& info);

// Queues a copy of the command.
result pm_cmd_proxy_send(uint32_t id, std::span<const uint8_t> command);

// Moves the reply into the buffer.
result pm_cmd_proxy_get_recv_info(uint32_t id, uint32_t reply_id, std::span<uint8_t> buffer);

result pm_cmd_proxy_close(uint32_t id);

}  // namespace dravex
