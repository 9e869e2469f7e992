// NAT traversal through a rendezvous server: the host registers its user hash there, so that others can find
// it, and each connecting UDT device asks the server where its peer is and pings it open. Only the server
// may say where a peer is or that it cannot be found. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/address.h"
#include "platform/result.h"

namespace dravex {

struct emule_udt_host;
struct emule_udt_device;

inline constexpr uint16_t NAT_SERVER_DEFAULT_PORT = 2004;
inline constexpr std::chrono::seconds NAT_TIMER{4};
inline constexpr uint32_t NAT_REGISTRATION_SECONDS = 91;

struct emule_nat_server {
  uint32_t last_registration_s = 0;
  bool registered = false;
  scoped_timer timer;
  uint32_t address = 0;  // network order; 0 while only the host name is known
  uint16_t port = NAT_SERVER_DEFAULT_PORT;
  std::string host_name;  // a setting; blank in this engine
  uint32_t resolved = 0;  // where the host name led, whose answers count
};

void emule_nat_server_init(emule_udt_host& host);
result emule_nat_server_register(emule_udt_host& host);
result emule_nat_server_send(emule_udt_host& host, std::vector<uint8_t> packet);
// An address or port of 0 leaves the one known before.
void emule_nat_server_notify_register(emule_udt_host& host, uint32_t address, uint16_t port);
[[nodiscard]] bool emule_nat_server_enable(const emule_udt_host& host);
// Whether a datagram came from the NAT server.
[[nodiscard]] bool emule_nat_server_is_sender(const emule_udt_host& host, ka_sockaddr source);

inline constexpr uint32_t TRAVERSE_PEER_KNOWN = 1;
inline constexpr uint32_t TRAVERSE_SERVER_FAILED = 4;
inline constexpr uint32_t TRAVERSE_GAVE_UP = 3;
inline constexpr uint32_t TRAVERSE_MAX_SYNC2 = 8;
inline constexpr uint32_t TRAVERSE_MAX_PINGS = 16;
inline constexpr uint32_t TRAVERSE_PING_SECONDS = 5;

struct emule_traverse_by_svr {
  explicit emule_traverse_by_svr(emule_udt_device& owning) : device{owning} {}

  uint32_t state = 0;
  emule_udt_device& device;
  uint32_t sync2_count = 0;
  uint32_t last_sync2_s = 0;
  uint32_t ping_count = 0;
  uint32_t last_ping_s = 0;
  scoped_timer timer;
  ka_sockaddr peer{};
};

[[nodiscard]] std::unique_ptr<emule_traverse_by_svr> emule_traverse_by_svr_create(emule_udt_device& device);
result emule_traverse_by_svr_start(emule_traverse_by_svr& traverse);
// A NAT server's answer about the device's peer: where it is (0xE9), or that it cannot be reached (0xE5).
void emule_traverse_by_svr_recv(emule_traverse_by_svr& traverse, uint8_t opcode, ka_sockaddr peer);

}  // namespace dravex
