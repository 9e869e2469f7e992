// How this machine presents itself to servers and peers.
#include "platform/os/identity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/codecs/hex.h"
#include "platform/os/address.h"

namespace dravex {
namespace {

// A virtual-machine adapter that has this same address on every machine.
constexpr mac_address SHARED_VIRTUAL_ADAPTER{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
constexpr std::string_view UNKNOWN_ADDRESS_DIGITS = "XXXXXXXXXXXX";
constexpr std::string_view PEER_ID_SUFFIX = "000X";
constexpr char GIVEN_PEER_ID_MARK = 'V';

struct network {
  uint32_t base;
  uint32_t mask;
};
constexpr std::array<network, 3> PRIVATE_NETWORKS{{
    {0x0A000000, 0xFF000000},  // 10.0.0.0/8
    {0xAC100000, 0xFFF00000},  // 172.16.0.0/12
    {0xC0A80000, 0xFFFF0000},  // 192.168.0.0/16
}};

struct identity_state {
  std::atomic<uint32_t> local_ip{0};
  std::mutex peer_id_lock;
  std::string peer_id;  // empty until there is a valid one
};
identity_state g_identity;

struct interface_addresses {
  std::vector<uint32_t> ipv4;
  std::vector<mac_address> hardware;
};

// Loopbacks are left out.
interface_addresses list_interfaces() {
  ifaddrs* first = nullptr;
  if (getifaddrs(&first) < 0) return {};
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner{first, freeifaddrs};

  interface_addresses found;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      found.ipv4.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    } else if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      mac_address address{};
      std::copy_n(link.sll_addr, address.size(), address.begin());
      if (link.sll_halen == address.size()) found.hardware.push_back(address);
    }
  }
  return found;
}

}  // namespace

bool ka_is_in_nat(uint32_t address) {
  return std::ranges::any_of(PRIVATE_NETWORKS,
                             [&](network n) { return (ka_ntohl(address) & n.mask) == n.base; });
}

uint32_t choose_local_ip(std::span<const uint32_t> addresses) {
  const auto first_public = std::ranges::find_if_not(addresses, ka_is_in_nat);
  if (first_public != addresses.end()) return *first_public;
  return addresses.empty() ? 0 : addresses.back();
}

uint32_t ka_get_local_ip() {
  if (uint32_t unknown = 0; g_identity.local_ip == unknown) {
    g_identity.local_ip.compare_exchange_strong(unknown, choose_local_ip(list_interfaces().ipv4));
  }
  return g_identity.local_ip;
}

void ka_set_local_ip(uint32_t address) {
  g_identity.local_ip = address;
}

std::optional<mac_address> choose_physical_address(std::span<const mac_address> addresses) {
  for (const mac_address& address : addresses) {
    if (address != mac_address{} && address != SHARED_VIRTUAL_ADAPTER) return address;
  }
  return std::nullopt;
}

result get_physical_address(mac_address& address) {
  const auto chosen = choose_physical_address(list_interfaces().hardware);
  address = chosen.value_or(mac_address{});
  return chosen ? SUCCESS : NOT_FOUND_MAC_ADDR;
}

std::string make_peerid(const std::optional<mac_address>& address) {
  return (address ? str2hex(*address) : std::string{UNKNOWN_ADDRESS_DIGITS}).append(PEER_ID_SUFFIX);
}

result get_peerid(std::string& peer_id) {
  const std::scoped_lock lock{g_identity.peer_id_lock};
  if (mac_address address{}; g_identity.peer_id.empty() && get_physical_address(address) == SUCCESS) {
    g_identity.peer_id = make_peerid(address);
  }
  const bool valid = !g_identity.peer_id.empty();
  peer_id = valid ? g_identity.peer_id : make_peerid(std::nullopt);
  return valid ? SUCCESS : ERROR_INVALID_PEER_ID;
}

void set_peerid(std::string_view text) {
  const std::scoped_lock lock{g_identity.peer_id_lock};
  if (g_identity.peer_id.empty()) g_identity.peer_id = make_peerid(std::nullopt);
  text.copy(g_identity.peer_id.data(), PEER_ID_LENGTH);
  g_identity.peer_id.back() = GIVEN_PEER_ID_MARK;
}

uint8_t get_peer_capability() {
  static const uint8_t capability = CAPABILITY_INTRANET | CAPABILITY_NEW_P2P | CAPABILITY_PTL |
                                    CAPABILITY_NEW_UDT |
                                    (ka_is_in_nat(ka_get_local_ip()) ? CAPABILITY_NATED : 0);
  return capability;
}

}  // namespace dravex
