// The UDT devices: connect, pings and the routing of packets; their queues are in emule_udt_*_queue.cpp.
#include "emule/emule_udt.h"

#include <algorithm>
#include <chrono>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

namespace dravex {
namespace {

// Runs connections over UDP between peers known by their user hashes. Connecting files the device
// in the host's pool under the peer's hash and starts a NAT traversal; the peer's ping then makes
// the device CONNECTED, creates its queues and reports to the owner. From there one timer sends
// keepalives and drives the send queue's timeouts. Incoming packets all enter through
// emule_recv_udt_cmd, which finds their device by hash, or by address and connection value.
// Closing takes the device out of the pool and leaves it in RESET, from which it cannot connect
// again.
constexpr size_t DATA_VALUE_OFFSET = 6;
// One protocol byte, four of length and one opcode make 6, and the value, sequence and window add
// 12.
constexpr size_t ACK_BYTES = 18;

void mark_heard(emule_udt_device& device) {
  device.last_heard_s = ka_monotonic_seconds();
}

uint32_t until_keepalive_ms(const emule_udt_device& device) {
  if (!device.last_keepalive_s) return 0;
  const uint32_t passed = ka_monotonic_seconds() - *device.last_keepalive_s;
  // The comparison comes first because the unsigned subtraction would wrap once the interval has
  // passed.
  return passed >= UDT_KEEPALIVE_SECONDS ? 0 : (UDT_KEEPALIVE_SECONDS - passed) * MS_PER_SECOND;
}

void on_tick(emule_udt_device& device) {
  // The due time is spent, so it is cleared before anything below asks for a new tick.
  device.tick_due_ms.reset();
  const uint32_t now = ka_monotonic_seconds();
  if (!device.last_keepalive_s || now - *device.last_keepalive_s >= UDT_KEEPALIVE_SECONDS) {
    device.last_keepalive_s = now;
    // A keepalive has no body. The receiver only notes that it heard from the peer and sends no
    // answer.
    ignore_result(emule_udt_send_packet(device, udt_opcode::PING, {}));
  }
  uint32_t delay = until_keepalive_ms(device);
  if (device.send_queue) {
    emule_udt_send_queue_timeout(*device.send_queue);
    // The next tick comes at the earlier of the two times: with a keepalive due in 9000 ms and a
    // queue timeout in 200 ms, after 200 ms. A queue with no timeout leaves the keepalive's time.
    delay = std::min(delay, emule_udt_send_queue_next_timeout(*device.send_queue).value_or(delay));
  }
  emule_udt_tick_within(device, delay);
}

void answer_ping(emule_udt_device& device) {
  const uint32_t now = ka_monotonic_seconds();
  // The answer is itself a ping, which the other end answers in turn. Without this limit two ends
  // would keep each other busy without pause.
  if (device.last_answer_s && now - *device.last_answer_s < UDT_PING_ANSWER_SECONDS) return;
  device.last_answer_s = now;
  ignore_result(emule_udt_send_ping(device));
}

result on_ping(emule_udt_device& device) {
  mark_heard(device);
  answer_ping(device);
  if (device.state != udt_state::CONNECTING) return SUCCESS;
  emule_transfer_close(device.transfer);
  // The state has to change before the tick is asked for, as emule_udt_tick_within does nothing
  // unless the device is CONNECTED. The first tick then sends a keepalive at once, since none has
  // gone out yet.
  device.state = udt_state::CONNECTED;
  device.send_queue = std::make_unique<udt_send_queue>(device);
  device.recv_queue = std::make_unique<udt_recv_queue>(device);
  emule_udt_tick_within(device, 0);
  device.connect_report.start_once(IMMEDIATELY, [&device] { device.owner.on_connect(SUCCESS); });
  return SUCCESS;
}

result recv_ping(emule_udt_host& host, byte_reader& in, ka_sockaddr source) {
  if (in.remaining() == 0) {
    // A keepalive names no hash, so the sender's address has to find the device, and the first
    // match is marked.
    for (const auto& [hash, device] : host.pool) {
      if (device->peer == source) {
        mark_heard(*device);
        break;
      }
    }
    return SUCCESS;
  }
  const md4_digest hash = in.array<16>();
  const uint32_t value = in.le32();
  DRAVEX_TRY(in.status());
  emule_udt_device* device = emule_udt_device_find_by_conn_id(host, hash);
  if (device == nullptr) return SUCCESS;
  // Anyone may claim a user hash: a connection that stands is moved only by a ping that knows its values.
  if (device->state == udt_state::CONNECTED && value != device->conn_value && value != device->peer_value) {
    return SUCCESS;
  }
  if (device->state != udt_state::CONNECTING && device->state != udt_state::CONNECTED) return SUCCESS;
  // The peer's address follows the source of its ping, so a connection survives a change of the
  // peer's port or address. The peer's value is learnt only while connecting and later helps to
  // prove such a move.
  device->peer = source;
  if (device->state == udt_state::CONNECTING) device->peer_value = value;
  return on_ping(*device);
}

// Where the peer is, or that it cannot be found: the NAT server's word about a device still looking.
result recv_nat_answer(emule_udt_host& host, udt_opcode opcode, byte_reader& in, ka_sockaddr source) {
  if (!emule_nat_server_is_sender(host, source)) return SUCCESS;
  ka_sockaddr peer{};
  // A found peer comes as address, port and hash. The address is kept as read, while the port is
  // turned back into network order. A failure has one byte before the hash and leaves the peer
  // zero.
  if (opcode == udt_opcode::NAT_SYNC2) {
    peer.address = in.le32();
    peer.port = ka_htons(in.be16());
  } else {
    in.skip(1);
  }
  const md4_digest hash = in.array<16>();
  DRAVEX_TRY(in.status());
  emule_udt_device* device = emule_udt_device_find_by_conn_id(host, hash);
  if (device == nullptr || device->transfer == nullptr) return SUCCESS;
  emule_transfer_recv(*device->transfer, static_cast<uint8_t>(opcode), peer);
  return SUCCESS;
}

result recv_registration(emule_udt_host& host, byte_reader& in, ka_sockaddr source) {
  if (!emule_nat_server_is_sender(host, source)) return SUCCESS;
  // The port is optional, and an answer too short to hold it is still passed on, with port 0.
  const uint16_t port = in.remaining() >= 2 ? in.le16() : 0;
  emule_nat_server_notify_register(host, 0, port);
  return SUCCESS;
}

result recv_reping(emule_udt_host& host, byte_reader& in) {
  const md4_digest hash = in.array<16>();
  DRAVEX_TRY(in.status());
  emule_udt_device* device = emule_udt_device_find_by_conn_id(host, hash);
  // Until the peer's address is known there is nowhere to send a ping.
  if (device == nullptr || device->peer.address == 0) return SUCCESS;
  // A ping, not a re-ping: it carries the same hash and value and opens the path as well, and its answer is
  // held to one in five seconds, where two ends that answered each re-ping with one would echo without end.
  return emule_udt_send_ping(*device);
}

result recv_ack(emule_udt_host& host, byte_reader& in, ka_sockaddr source) {
  const uint32_t value = in.le32();
  const uint32_t sequence = in.le32();
  const uint32_t window = in.le32();
  DRAVEX_TRY(in.status());
  emule_udt_device* device = emule_udt_device_find(host, source, value);
  // The send queue exists only from the connect to the close, so an acknowledgement outside that
  // time is dropped.
  if (device == nullptr || device->send_queue == nullptr) return SUCCESS;
  mark_heard(*device);
  emule_udt_send_queue_remove(*device->send_queue, sequence, window);
  return SUCCESS;
}

result recv_data(emule_udt_host& host, std::span<const uint8_t> datagram, ka_sockaddr source) {
  // Fewer bytes carry no payload.
  if (datagram.size() <= UDT_DATA_HEADER_BYTES) return SUCCESS;
  // The connection value follows the six bytes of protocol, length and opcode. It is read here
  // only to find the device, and the queue is given the whole datagram.
  byte_reader in{datagram.subspan(DATA_VALUE_OFFSET)};
  const uint32_t value = in.le32();
  emule_udt_device* device = emule_udt_device_find(host, source, value);
  if (device == nullptr || device->recv_queue == nullptr) return SUCCESS;
  emule_udt_on_data(*device, datagram);
  return SUCCESS;
}

}  // namespace

emule_udt_device::~emule_udt_device() {
  // The pool holds plain pointers, so a device must leave it before it dies. A closed device has
  // left already but keeps its conn_id, and erasing by that could remove a newer device under the
  // same hash.
  if (pooled) host.pool.erase(conn_id);
}

void emule_udt_tick_within(emule_udt_device& device, uint32_t delay_ms) {
  if (device.state != udt_state::CONNECTED) return;
  const uint32_t due = ka_monotonic_ms() + delay_ms;
  // A tick that is already due no later is kept. The signed difference holds across the clock's
  // wrap: with one due at 0xFFFFFFF0, a new due time of 0x10 is 32 ms later, not earlier.
  if (device.tick_due_ms && device.tick.is_running() &&
      static_cast<int32_t>(due - *device.tick_due_ms) >= 0) {
    return;
  }
  device.tick_due_ms = due;
  device.tick.start_once(std::chrono::milliseconds{delay_ms}, [&device] { on_tick(device); });
}

std::unique_ptr<emule_udt_device> emule_udt_device_create(emule_udt_host& host, emule_udt_events& owner) {
  return std::make_unique<emule_udt_device>(host, owner);
}

result emule_udt_device_connect(emule_udt_device& device, const md4_digest& peer_hash) {
  if (device.state != udt_state::NEW) return FAILURE;
  // A second device for the same peer is refused before anything in it changes, so it stays NEW. A
  // failure further down leaves the device pooled and CONNECTING until it is closed or destroyed.
  if (!device.host.pool.try_emplace(peer_hash, &device).second) return MAP_DUPLICATE_KEY;
  device.pooled = true;
  device.conn_id = peer_hash;
  // 0 would match any value in a look-up.
  do {
    device.conn_value = ka_rand();
  } while (device.conn_value == 0);
  device.state = udt_state::CONNECTING;
  DRAVEX_TRY(emule_transfer_create(device.transfer, emule_transfer_kind::BY_NAT_SERVER, device));
  return emule_transfer_start(*device.transfer);
}

result emule_udt_device_send(emule_udt_device& device, std::vector<uint8_t> data) {
  if (device.send_queue == nullptr) return FAILURE;
  emule_udt_send_queue_add(*device.send_queue, std::move(data));
  return SUCCESS;
}

result emule_udt_device_recv(emule_udt_device& device, size_t length, bool data_flag) {
  // One read at a time: another is refused while wanted is set. The queue is read at once below,
  // so that data which came earlier can serve the request.
  if (device.recv_queue == nullptr || device.recv_queue->wanted) return FAILURE;
  device.recv_queue->wanted = udt_recv_queue::request{.length = length, .data_flag = data_flag, .buffer = {}};
  device.recv_queue->wanted->buffer.reserve(length);
  emule_udt_recv_queue_read(*device.recv_queue);
  return SUCCESS;
}

void emule_udt_device_close(emule_udt_device& device) {
  // Leaving the pool first means that no datagram finds the device any more. The timers are
  // cancelled because their callbacks refer to it, which also drops a connect report that is still
  // pending. The owner is told last, and nothing here touches the device after that.
  if (device.pooled) device.host.pool.erase(device.conn_id);
  device.pooled = false;
  device.tick.cancel();
  device.connect_report.cancel();
  emule_transfer_close(device.transfer);
  if (device.send_queue) emule_udt_send_queue_close(*device.send_queue);
  device.send_queue.reset();
  device.recv_queue.reset();
  device.state = udt_state::RESET;
  device.owner.on_close();
}

void emule_udt_device_notify_traverse(emule_udt_device& device, result code) {
  // The traversal calls from inside itself: it goes, and the owner hears, only once that call has returned.
  device.connect_report.start_once(IMMEDIATELY, [&device, code] {
    emule_transfer_close(device.transfer);
    // Only a failure is reported from here. After a successful traversal the owner hears of the
    // connection when the peer's ping arrives.
    if (code != SUCCESS) device.owner.on_connect(code);
  });
}

emule_udt_device* emule_udt_device_find_by_conn_id(emule_udt_host& host, const md4_digest& hash) {
  const auto found = host.pool.find(hash);
  return found == host.pool.end() ? nullptr : found->second;
}

emule_udt_device* emule_udt_device_find(emule_udt_host& host, ka_sockaddr peer, uint32_t value) {
  // The pool is keyed by hash, so a look-up by address walks it. Devices that share an address are
  // told apart by the value that this end chose, and value 0 takes the first of them.
  for (const auto& [hash, device] : host.pool) {
    if (device->peer == peer && (value == 0 || device->conn_value == value)) return device;
  }
  return nullptr;
}

std::vector<uint8_t> emule_udt_packet(udt_opcode opcode, std::span<const uint8_t> body) {
  byte_writer out;
  // The length counts the opcode and the body. A ping's 20 bytes of hash and value give a length
  // of 21 and a packet of 26 bytes.
  out.u8(UDT_PROTOCOL)
      .le32(static_cast<uint32_t>(body.size() + 1))
      .u8(static_cast<uint8_t>(opcode))
      .bytes(body);
  return out.take();
}

result emule_udt_send_packet(emule_udt_device& device, udt_opcode opcode, std::span<const uint8_t> body) {
  if (!device.host.send_to) return FAILURE;
  return device.host.send_to(emule_udt_packet(opcode, body), device.peer);
}

result emule_udt_send_ping(emule_udt_device& device) {
  byte_writer body;
  body.bytes(device.host.local_hash).le32(device.conn_value);
  return emule_udt_send_packet(device, udt_opcode::PING, body.written());
}

result emule_udt_send_syn(emule_udt_device& device) {
  byte_writer body;
  body.le32(device.host.local.address).be16(ka_ntohs(device.host.local.port)).bytes(device.host.local_hash);
  body.le32(device.conn_value);
  return emule_udt_send_packet(device, udt_opcode::SYN, body.written());
}

result emule_recv_udt_cmd(emule_udt_host& host, std::span<const uint8_t> datagram, ka_sockaddr source) {
  byte_reader in{datagram};
  const uint8_t protocol = in.u8();
  in.skip(4);  // the length, which a datagram does not need
  const auto opcode = static_cast<udt_opcode>(in.u8());
  // Fewer than six bytes fail here, whereas a foreign protocol byte or an unknown opcode is
  // ignored with SUCCESS.
  DRAVEX_TRY(in.status());
  if (protocol != UDT_PROTOCOL) return SUCCESS;
  switch (opcode) {
    case udt_opcode::SYN:
    case udt_opcode::PING: return recv_ping(host, in, source);
    case udt_opcode::NAT_REGISTER: return recv_registration(host, in, source);
    case udt_opcode::NAT_FAILED:
    case udt_opcode::NAT_SYNC2: return recv_nat_answer(host, opcode, in, source);
    case udt_opcode::NAT_REPING: return recv_reping(host, in);
    case udt_opcode::DATA: return recv_data(host, datagram, source);
    case udt_opcode::ACK: return datagram.size() < ACK_BYTES ? SUCCESS : recv_ack(host, in, source);
    default: return SUCCESS;
  }
}

}  // namespace dravex
