// The reliable stream over UDP that reaches a firewalled eMule peer. A device knows its peer only by user
// hash: a NAT server tells it where the peer is, both ends ping each other open, and then numbered data
// segments flow with acknowledgements and keep-alive pings. Only the connecting side exists: incoming packets
// are matched to devices that a local connect made. Nothing in this engine creates a device.
//
// Everything of one host (its devices, its NAT server, the socket it sends on) sits in one `emule_udt_host`
// and runs on the thread of the loop that drives that socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emule/emule_nat.h"
#include "emule/emule_transfer.h"
#include "emule/emule_udt_queues.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/md4.h"
#include "platform/os/address.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint8_t UDT_PROTOCOL = 0xF1;
inline constexpr size_t UDT_HEADER_BYTES = 6;  // protocol byte, length of opcode and body, opcode

enum class udt_opcode : uint8_t {
  SYN = 0xE1,
  PING = 0xE2,
  NAT_REGISTER = 0xE4,
  NAT_FAILED = 0xE5,
  NAT_REPING = 0xE8,
  NAT_SYNC2 = 0xE9,
  DATA = 0xEA,
  ACK = 0xEB,
};

inline constexpr uint32_t UDT_KEEPALIVE_SECONDS = 21;
// A device answers its peer's pings at most this often, so that two ends that both connect open each other
// even when one of the first pings is lost, and never ping each other in a loop.
inline constexpr uint32_t UDT_PING_ANSWER_SECONDS = 5;

// What the socket device above a UDT device hears. Each call comes from an event-loop message of its own,
// never from inside the device's own operation, except `on_close`, which ends `emule_udt_device_close`.
class emule_udt_events {
 public:
  virtual void on_connect(result code) = 0;
  virtual void on_send(std::vector<uint8_t> data, result code) = 0;
  virtual void on_recv(std::vector<uint8_t> data, bool data_flag, result code) = 0;
  virtual void on_close() = 0;
  virtual void on_error(result code) = 0;

 protected:
  ~emule_udt_events() = default;
};

struct emule_udt_device;

struct emule_udt_host {
  md4_digest local_hash{};
  ka_sockaddr local{};  // what a syn announces
  // The module's UDP socket.
  std::function<result(std::vector<uint8_t> datagram, ka_sockaddr to)> send_to;
  std::function<result(std::vector<uint8_t> datagram, const std::string& host, uint16_t port,
                       std::function<void(ka_sockaddr reached)> reached)>
      send_to_domain;
  std::map<md4_digest, emule_udt_device*> pool;  // by the peer's user hash
  emule_nat_server nat;
};

enum class udt_state : uint32_t { NEW = 0, CONNECTING = 1, CONNECTED = 2, RESET = 3 };

struct emule_udt_device {
  emule_udt_device(emule_udt_host& owning_host, emule_udt_events& events)
      : host{owning_host}, owner{events} {}
  emule_udt_device(const emule_udt_device&) = delete;
  emule_udt_device& operator=(const emule_udt_device&) = delete;
  ~emule_udt_device();

  emule_udt_host& host;
  emule_udt_events& owner;
  md4_digest conn_id{};                      // the peer's user hash
  uint32_t conn_value = 0;                   // ours: packets that reach us carry it
  uint32_t peer_value = 0;                   // the peer's, from its ping: packets that we send carry it
  std::unique_ptr<emule_transfer> transfer;  // while the peer is being found
  udt_state state = udt_state::NEW;
  ka_sockaddr peer{};
  std::unique_ptr<udt_send_queue> send_queue;
  std::unique_ptr<udt_recv_queue> recv_queue;
  scoped_timer tick;                    // sleeps until a keepalive or a resend is due
  std::optional<uint32_t> tick_due_ms;  // while the tick is armed
  scoped_timer connect_report;
  uint32_t last_heard_s = 0;
  std::optional<uint32_t> last_keepalive_s;
  std::optional<uint32_t> last_answer_s;
  bool pooled = false;
};

[[nodiscard]] std::unique_ptr<emule_udt_device> emule_udt_device_create(emule_udt_host& host,
                                                                        emule_udt_events& owner);
// Arms the tick of a connected device to run within the delay, unless it runs sooner already.
void emule_udt_tick_within(emule_udt_device& device, uint32_t delay_ms);
// MAP_DUPLICATE_KEY while another device of the host connects to the same peer.
result emule_udt_device_connect(emule_udt_device& device, const md4_digest& peer_hash);
// The send completes once all of it has left, before it is acknowledged.
result emule_udt_device_send(emule_udt_device& device, std::vector<uint8_t> data);
// Exactly `length` bytes; one request at a time.
result emule_udt_device_recv(emule_udt_device& device, size_t length, bool data_flag);
// Pending sends and the receive are cancelled; `on_close` is the last thing that it does.
void emule_udt_device_close(emule_udt_device& device);

// The traversal ended without finding the peer.
void emule_udt_device_notify_traverse(emule_udt_device& device, result code);

[[nodiscard]] emule_udt_device* emule_udt_device_find_by_conn_id(emule_udt_host& host,
                                                                 const md4_digest& hash);
[[nodiscard]] emule_udt_device* emule_udt_device_find(emule_udt_host& host, ka_sockaddr peer, uint32_t value);

// A datagram of the host's socket that begins with 0xF1.
result emule_recv_udt_cmd(emule_udt_host& host, std::span<const uint8_t> datagram, ka_sockaddr source);

// Sends a packet of the UDT framing to the device's peer.
result emule_udt_send_packet(emule_udt_device& device, udt_opcode opcode, std::span<const uint8_t> body);
[[nodiscard]] std::vector<uint8_t> emule_udt_packet(udt_opcode opcode, std::span<const uint8_t> body);
// Our user hash and connection value, which open the path to the peer.
result emule_udt_send_ping(emule_udt_device& device);
result emule_udt_send_syn(emule_udt_device& device);

}  // namespace dravex
