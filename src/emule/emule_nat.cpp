// The host's registration with the NAT server, and each connecting UDT device's traversal through it.
#include "emule/emule_nat.h"

#include <chrono>

#include "emule/emule_udt.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

// Until the server has answered, each tick sends another registration. After that one goes out
// only when NAT_REGISTRATION_SECONDS have passed since the last.
void registration_tick(emule_udt_host& host) {
  const emule_nat_server& nat = host.nat;
  if (nat.registered && ka_monotonic_seconds() - nat.last_registration_s < NAT_REGISTRATION_SECONDS) return;
  ignore_result(emule_nat_server_register(host));
}

result send_sync2(emule_traverse_by_svr& traverse) {
  emule_udt_device& device = traverse.device;
  byte_writer body;
  body.bytes(device.host.local_hash).le32(device.conn_value).bytes(device.conn_id);
  traverse.last_sync2_s = ka_monotonic_seconds();
  // Counted whether or not the send succeeds, so a socket that keeps failing still uses up the
  // tries.
  ++traverse.sync2_count;
  return emule_nat_server_send(device.host, emule_udt_packet(udt_opcode::NAT_SYNC2, body.written()));
}

result send_peer_ping(emule_traverse_by_svr& traverse) {
  ++traverse.ping_count;
  traverse.last_ping_s = ka_monotonic_seconds();
  // Points the device at the address that the server gave, so that the ping goes straight to the
  // peer.
  traverse.device.peer = traverse.peer;
  return emule_udt_send_ping(traverse.device);
}

// The state is settled and the timer stopped before the device is told, so neither a tick nor a
// late packet can restart the traversal.
void give_up(emule_traverse_by_svr& traverse) {
  traverse.state = TRAVERSE_GAVE_UP;
  traverse.timer.cancel();
  emule_udt_device_notify_traverse(traverse.device, FAILURE);
}

// First repeats NAT_SYNC2 until the server names the peer, then pings the peer directly. Each
// stage has its own limit and gives up one interval after its last try.
void traverse_tick(emule_traverse_by_svr& traverse) {
  const uint32_t now = ka_monotonic_seconds();
  if (traverse.state == 0) {
    if (std::chrono::seconds{now - traverse.last_sync2_s} < NAT_TIMER) return;
    if (traverse.sync2_count < TRAVERSE_MAX_SYNC2) return ignore_result(send_sync2(traverse));
    return give_up(traverse);
  }
  if (traverse.state == TRAVERSE_PEER_KNOWN) {
    if (now - traverse.last_ping_s < TRAVERSE_PING_SECONDS) return;
    if (traverse.ping_count < TRAVERSE_MAX_PINGS) return ignore_result(send_peer_ping(traverse));
    return give_up(traverse);
  }
}

}  // namespace

void emule_nat_server_init(emule_udt_host& host) {
  emule_nat_server& nat = host.nat;
  nat.last_registration_s = 0;
  nat.registered = false;
  nat.port = NAT_SERVER_DEFAULT_PORT;
  nat.timer.start_repeating(NAT_TIMER, [&host] { registration_tick(host); });
  // Sent at once, as the first tick is a whole NAT_TIMER away.
  ignore_result(emule_nat_server_register(host));
}

result emule_nat_server_register(emule_udt_host& host) {
  // Stamped before the send, so once registered, a failed send is not repeated until the next
  // period.
  host.nat.last_registration_s = ka_monotonic_seconds();
  return emule_nat_server_send(host, emule_udt_packet(udt_opcode::NAT_REGISTER, host.local_hash));
}

// Goes by host name until a registration answer has given an address. The name lookup's result is
// kept only to recognise the server's packets and does not switch later sends to the direct path.
result emule_nat_server_send(emule_udt_host& host, std::vector<uint8_t> packet) {
  emule_nat_server& nat = host.nat;
  if (nat.address != 0) {
    if (!host.send_to) return FAILURE;
    // The port is kept in host order and converted here.
    return host.send_to(std::move(packet), {.port = ka_htons(nat.port), .address = nat.address});
  }
  if (!host.send_to_domain) return FAILURE;
  return host.send_to_domain(std::move(packet), nat.host_name, nat.port,
                             [&nat](ka_sockaddr reached) { nat.resolved = reached.address; });
}

// Takes the port in host order. Zero for either value keeps what is held.
void emule_nat_server_notify_register(emule_udt_host& host, uint32_t address, uint16_t port) {
  emule_nat_server& nat = host.nat;
  nat.registered = true;
  // An answer that names nothing must not make the server unreachable.
  if (address != 0) nat.address = address;
  if (port != 0) nat.port = port;
}

bool emule_nat_server_enable(const emule_udt_host& host) {
  return host.nat.registered;
}

bool emule_nat_server_is_sender(const emule_udt_host& host, ka_sockaddr source) {
  const emule_nat_server& nat = host.nat;
  // With neither a registered nor a resolved address, no source can pass as the server.
  const uint32_t known = nat.address != 0 ? nat.address : nat.resolved;
  return known != 0 && source.address == known && source.port == ka_htons(nat.port);
}

std::unique_ptr<emule_traverse_by_svr> emule_traverse_by_svr_create(emule_udt_device& device) {
  return std::make_unique<emule_traverse_by_svr>(device);
}

result emule_traverse_by_svr_start(emule_traverse_by_svr& traverse) {
  traverse.state = 0;
  // The timer keeps a reference to the traversal, so the record must not move or go while the
  // timer runs.
  traverse.timer.start_repeating(NAT_TIMER, [&traverse] { traverse_tick(traverse); });
  return send_sync2(traverse);
}

// Takes the server's word on the peer. NAT_SYNC2 brings the peer's address and moves the ticks
// from asking the server to pinging; a repeated one replaces the address and pings again, which
// counts towards the ping limit. NAT_FAILED ends the attempt without using the tries that are
// left.
void emule_traverse_by_svr_recv(emule_traverse_by_svr& traverse, uint8_t opcode, ka_sockaddr peer) {
  if (traverse.state == TRAVERSE_GAVE_UP) return;
  if (opcode == static_cast<uint8_t>(udt_opcode::NAT_SYNC2)) {
    traverse.peer = peer;
    traverse.state |= TRAVERSE_PEER_KNOWN;
    ignore_result(send_peer_ping(traverse));
    return;
  }
  if (opcode == static_cast<uint8_t>(udt_opcode::NAT_FAILED)) {
    traverse.state |= TRAVERSE_SERVER_FAILED;
    give_up(traverse);
  }
}

}  // namespace dravex
