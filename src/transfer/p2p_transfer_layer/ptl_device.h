// One peer-to-peer connection, whichever way its bytes travel: a TCP connection or a connection of the
// reliable UDP transport. Its owner (a P2P pipe, or the acceptor while the first command comes in) hears of
// its completions through the owner interface. Core thread only.
//
// Completions never arrive from inside the call that started them, and an owner may close and destroy the
// device from inside any of them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

struct tcp_device;
struct udt_device;
struct ptl_device;

enum class ptl_kind : uint32_t { none = 0, tcp = 1, udt = 2 };

// How the connection came about.
enum class ptl_connect_type : uint32_t {
  none = 0,
  same_nat = 1,
  accepted_tcp = 2,
  direct_tcp = 3,
  accepted_udt_public = 4,
  direct_udt = 5,
  accepted_udt_nated = 6,
  punch_hole = 7,
  passive_udp_broker = 8,
  udp_broker = 9,
  passive_tcp_broker = 10,
  tcp_broker = 11,
};

enum class read_kind : uint8_t { command = 0, data = 1, discard = 2 };

class ptl_owner {
 public:
  // SUCCESS, PTL_ERR_TCP_CONNECT_FAILED (the owner may try the peer's UDP port), or PTL_ERR_CONNECT_FAILED.
  virtual void on_connect(ptl_device& device, result code) = 0;
  virtual void on_send(ptl_device& device, result code, size_t length) = 0;
  // The bytes are valid during the call.
  virtual void on_recv(ptl_device& device, read_kind kind, result code, std::span<const uint8_t> bytes) = 0;

 protected:
  ptl_owner() = default;
  ptl_owner(const ptl_owner&) = default;
  ptl_owner& operator=(const ptl_owner&) = default;
  ~ptl_owner() = default;
};

struct ptl_device {
  explicit ptl_device(ptl_owner& reporting_to);
  ptl_device(const ptl_device&) = delete;
  ptl_device& operator=(const ptl_device&) = delete;
  ~ptl_device();

  ptl_kind kind = ptl_kind::none;
  ptl_connect_type connect_type = ptl_connect_type::none;
  ptl_owner* owner;
  std::unique_ptr<tcp_device> tcp;
  std::unique_ptr<udt_device> udt;
};

result ptl_create_device(std::unique_ptr<ptl_device>& device, ptl_owner& owner);

// Chooses the way to a peer by its capability byte and whether this host is behind a NAT.
[[nodiscard]] ptl_connect_type ptl_get_connect_type(uint8_t capability);

// The outcome arrives through on_connect. Peer address in network order, ports in host order.
result ptl_connect(ptl_device& device, uint8_t capability, std::string_view peer_id, uint32_t address,
                   uint16_t tcp_port, uint16_t udp_port);

// FAILURE for a device that has no connection yet. The command is copied.
result ptl_send(ptl_device& device, std::span<const uint8_t> command);

// Exactly `length` bytes, delivered to on_recv with the kind.
result ptl_recv(ptl_device& device, read_kind kind, size_t length);

// Ends the connection; a broker that was still looking for the peer forgets its owner. Nothing of the
// device's is called back afterwards.
void ptl_close_device(ptl_device& device);

// Where the device's parts report: the connect result is narrowed to the three that owners distinguish.
void ptl_notify_connect(ptl_device& device, result code);
void ptl_notify_send(ptl_device& device, result code, size_t length);
void ptl_notify_recv(ptl_device& device, read_kind kind, result code, std::span<const uint8_t> bytes);

}  // namespace dravex
