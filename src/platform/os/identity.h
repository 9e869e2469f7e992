// How this machine presents itself to servers and peers. Any thread; each fact is looked up at its first use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// IPv4 addresses are in network byte order.

// 0 when the machine has no address but the loopback.
[[nodiscard]] uint32_t ka_get_local_ip();
void ka_set_local_ip(uint32_t address);

// Whether the address lies in one of the three private ranges.
[[nodiscard]] bool ka_is_in_nat(uint32_t address);

using mac_address = std::array<uint8_t, 6>;

// NOT_FOUND_MAC_ADDR when no interface has one that tells machines apart.
result get_physical_address(mac_address& address);

inline constexpr size_t PEER_ID_LENGTH = 16;

// Always gives an id. While the machine shows no hardware address that is a placeholder, and the answer is
// ERROR_INVALID_PEER_ID.
result get_peerid(std::string& peer_id);

// Overwrites the start of the id, and ends it in 'V'.
void set_peerid(std::string_view text);

// The choices behind the look-ups, given the interfaces' addresses in the system's order.
[[nodiscard]] uint32_t choose_local_ip(std::span<const uint32_t> addresses);
[[nodiscard]] std::optional<mac_address> choose_physical_address(std::span<const mac_address> addresses);
[[nodiscard]] std::string make_peerid(const std::optional<mac_address>& address);

// The bits of the capabilities that a peer announces.
inline constexpr uint8_t CAPABILITY_NATED = 1 << 0;
inline constexpr uint8_t CAPABILITY_INTRANET = 1 << 1;
inline constexpr uint8_t CAPABILITY_SAME_NAT = 1 << 2;
inline constexpr uint8_t CAPABILITY_NEW_P2P = 1 << 3;
inline constexpr uint8_t CAPABILITY_CDN = 1 << 4;
inline constexpr uint8_t CAPABILITY_PTL = 1 << 5;
inline constexpr uint8_t CAPABILITY_NEW_UDT = 1 << 6;
inline constexpr uint32_t CAPABILITY_ACCELERATION = 1 << 14;  // only in the wide form

[[nodiscard]] uint8_t get_peer_capability();

constexpr bool is_nated(uint32_t capability) {
  return capability & CAPABILITY_NATED;
}
constexpr bool is_support_intranet(uint32_t capability) {
  return capability & CAPABILITY_INTRANET;
}
constexpr bool is_same_nat(uint32_t capability) {
  return capability & CAPABILITY_SAME_NAT;
}
constexpr bool is_support_new_p2p(uint32_t capability) {
  return capability & CAPABILITY_NEW_P2P;
}
constexpr bool is_cdn(uint32_t capability) {
  return capability & CAPABILITY_CDN;
}
constexpr bool is_support_ptl(uint32_t capability) {
  return capability & CAPABILITY_PTL;
}
constexpr bool is_support_new_udt(uint32_t capability) {
  return capability & CAPABILITY_NEW_UDT;
}
constexpr bool is_support_acc(uint32_t capability) {
  return capability & CAPABILITY_ACCELERATION;
}

}  // namespace dravex
