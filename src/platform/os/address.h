// IPv4 addresses, their text and their byte order. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr uint16_t IPV4_FAMILY = 2;

// Port and address are in network byte order.
struct ka_sockaddr {
  uint16_t family = IPV4_FAMILY;
  uint16_t port = 0;
  uint32_t address = 0;

  bool operator==(const ka_sockaddr&) const = default;
};
static_assert(sizeof(ka_sockaddr) == 8);

[[nodiscard]] uint16_t ka_htons(uint16_t value);
[[nodiscard]] uint16_t ka_ntohs(uint16_t value);
[[nodiscard]] uint32_t ka_htonl(uint32_t value);
[[nodiscard]] uint32_t ka_ntohl(uint32_t value);

// The address of a dotted text, or all ones.
[[nodiscard]] uint32_t ka_inet_addr(std::string_view text);

// Nothing for a text that is no address, and for 255.255.255.255.
[[nodiscard]] std::optional<uint32_t> ka_inet_aton(std::string_view text);

[[nodiscard]] std::string ka_inet_ntoa(uint32_t address);

}  // namespace dravex
