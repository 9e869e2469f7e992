// The UDT connections: handshake, data, acknowledgements and the tick that sends.
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <string>

#include "platform/assert.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/containers/bitmap.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "platform/os/random.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto SYN_INTERVAL = 4s;
constexpr uint32_t SYN_TRIES = 11;
// How long an unpaid answer waits for the connection's next tick.
constexpr uint32_t TICK_MS = 30;
// What a peer may bank for answers: enough for a burst of out-of-order packets, not for a flood later.
constexpr size_t MAX_ANSWER_CREDIT = 4096;
constexpr uint32_t KEEPALIVE_AFTER_MS = 15000;
constexpr uint32_t SILENCE_LIMIT_MS = 180000;
constexpr uint32_t ACK_DELAY_MS = 200;
constexpr uint32_t ACK_DELAY_LIMIT_MS = 603;
constexpr size_t NOTIFY_BELOW_PACKETS = 8;
constexpr uint32_t DUPLICATE_ACKS_TO_RESEND = 3;
constexpr uint32_t BITS_PER_BYTE = 8;
constexpr uint8_t HIGH_BIT = 0x80;

// The receive buffers that the transport may hold, and how many must stay free for in-order packets.
constexpr size_t RECV_BUFFERS = 256;
constexpr size_t LOW_BUFFERS = 9;

// The bits that one acknowledgement of at most 2048 bytes can carry: a packet numbered further ahead than
// this could never be acknowledged, and would size the bitmap at the sender's will.
constexpr uint32_t MAX_PACKETS_AHEAD = (2048 - UDT_ACK_HEAD_SIZE) * BITS_PER_BYTE;

struct udt_module {
  udt_links links;
  std::map<udt_id, udt_device*> devices;
  uint16_t next_port = 0;
  uint32_t own_hash = 0;
  size_t kept = 0;  // packets held for readers, over every connection
  bool running = false;
};

udt_module& module() {
  static udt_module& state = *new udt_module;
  return state;
}

uint32_t now() {
  return ka_monotonic_ms();
}

bool before(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

bool buffers_low() {
  return RECV_BUFFERS - module().kept <= LOW_BUFFERS;
}

void send_to_peer(udt_device& device, std::span<const uint8_t> datagram) {
  if (!device.peer || !module().links.send) return;
  module().links.send(datagram, *device.peer);
  device.last_send_time = now();
}

udt_short short_head(const udt_device& device) {
  return {.src_port = device.id.src_port, .dst_port = device.id.dst_port, .peer_hash = module().own_hash};
}

void send_syn(udt_device& device, syn_flag flag) {
  const udt_syn syn{.flag = flag,
                    .src_port = device.id.src_port,
                    .dst_port = device.id.dst_port,
                    .peer_hash = module().own_hash,
                    .sequence = device.send_next,
                    .ack = device.recv_next,
                    .window = device.recv_window};
  send_to_peer(device, write_udt_syn(syn));
}

std::vector<uint8_t> ack_datagram(const udt_device& device) {
  bitmap held;
  if (!device.received.empty() && before(device.recv_packet_next, device.recv_packet_max)) {
    // Within one datagram whatever the numbers that the peer chose, and no longer than a byte for each
    // packet held: what a peer draws from us stays within what it sent.
    const auto per_packet =
        static_cast<uint32_t>(std::min<size_t>(device.received.size() * BITS_PER_BYTE, MAX_PACKETS_AHEAD));
    held.resize(
        std::min({device.recv_packet_max - device.recv_packet_next + 1, MAX_PACKETS_AHEAD, per_packet}));
    for (const auto& [sequence, kept] : device.received) {
      // Packets below the base are already acknowledged by it; they have no bit.
      ignore_result(held.set(kept.packet_number - device.recv_packet_next, true));
    }
  }
  const udt_ack ack{.src_port = device.id.src_port,
                    .dst_port = device.id.dst_port,
                    .peer_hash = module().own_hash,
                    .window = device.recv_window,
                    .send_next = device.send_next,
                    .ack = device.recv_next,
                    .seq_max = device.recv_seq_max,
                    .base = device.recv_packet_next,
                    .bit_count = held.bit_count(),
                    .bitmap = held.bits()};
  return write_udt_ack(ack);
}

void send_ack(udt_device& device, std::span<const uint8_t> datagram) {
  send_to_peer(device, datagram);
  device.acked_next = device.recv_next;
  device.ack_pending = false;
}

void send_ack(udt_device& device) {
  send_ack(device, ack_datagram(device));
}

// An acknowledgement that tells the peer nothing new is paid for from the bytes that the peer sent, so that
// packets of a few bytes cannot draw larger answers. Unpaid, it is left to the tick, or dropped there.
bool answer_if_paid(udt_device& device) {
  const std::vector<uint8_t> datagram = ack_datagram(device);
  if (datagram.size() > device.answer_credit) return false;
  device.answer_credit -= static_cast<uint32_t>(datagram.size());
  send_ack(device, datagram);
  return true;
}

void post_connect(udt_device& device, result code) {
  device.connect_result = code;
  device.connect_notice.start_once(IMMEDIATELY,
                                   [&device] { ptl_notify_connect(*device.owner, device.connect_result); });
}

void post_failure(udt_device& device, result code) {
  const read_kind kind = device.read ? device.read->kind : read_kind::command;
  device.read.reset();
  device.recv_notice.start_once(IMMEDIATELY,
                                [&device, kind, code] { ptl_notify_recv(*device.owner, kind, code, {}); });
}

void notify_send(udt_device& device) {
  if (device.pending_send == 0 || device.send_notice.is_running()) return;
  if (device.waiting.size() + device.sent.size() >= NOTIFY_BELOW_PACKETS) return;
  device.send_notice.start_once(IMMEDIATELY, [&device] {
    ptl_notify_send(*device.owner, SUCCESS, std::exchange(device.pending_send, 0));
  });
}

void tick(udt_device& device);

// Milliseconds until the moment, which lies near now; 0 once it has come.
uint32_t until(uint32_t moment) {
  return before(now(), moment) ? moment - now() : 0;
}

// Milliseconds until `span` has passed since `since`.
uint32_t until_passed(uint32_t since, uint32_t span) {
  const uint32_t passed = now() - since;
  return passed >= span ? 0 : span - passed;
}

// Arms the tick of a connection to run within `delay` ms, unless it runs sooner already.
void wake_within(udt_device& device, uint32_t delay) {
  if (device.state != udt_state::connected) return;
  const uint32_t due = now() + delay;
  if (device.tick_at && device.timer.is_running() && !before(due, *device.tick_at)) return;
  device.tick_at = due;
  device.timer.start_once(std::chrono::milliseconds{delay}, [&device] { tick(device); });
}

// Packets outside the send window wait for an acknowledgement that reopens it.
bool may_resend(const udt_device& device, const udt_send_buffer& packet) {
  return !before(packet.sequence, device.send_una) &&
         before(packet.sequence, device.send_una + device.send_window);
}

void update_send_window(udt_device& device) {
  device.send_window = std::min(device.peer_window, udt_get_cur_congestion_window(device.cca));
  // Congestion never closes the window: only a peer that has no room does.
  DRAVEX_ASSERT(device.send_window > 0 || device.peer_window == 0);
}

void send_allowed(udt_device& device) {
  while (!device.waiting.empty()) {
    const uint32_t in_flight = device.send_next - device.send_una;
    const uint32_t free = device.send_window > in_flight ? device.send_window - in_flight : 0;
    if (device.waiting.front().payload > free) break;
    udt_send_buffer packet = std::move(device.waiting.front());
    device.waiting.pop_front();
    packet.sequence = device.send_next;
    packet.packet_number = device.packet_next;
    packet.send_time = now();
    write_udt_data_head(packet.packet, {.src_port = device.id.src_port,
                                        .dst_port = device.id.dst_port,
                                        .peer_hash = module().own_hash,
                                        .sequence = packet.sequence,
                                        .ack = device.recv_next,
                                        .window = device.recv_window,
                                        .packet_number = packet.packet_number,
                                        .payload = std::span{packet.packet}.subspan(UDT_DATA_HEAD_SIZE)});
    send_to_peer(device, packet.packet);
    device.send_next += packet.payload;
    ++device.packet_next;
    device.sent.push_back(std::move(packet));
    DRAVEX_ASSERT(device.send_next - device.send_una <= device.send_window);
    wake_within(device, rtt_get_retransmit_timeout(device.rtt));
  }
}

void resend(udt_device& device, udt_send_buffer& packet) {
  ++packet.retransmissions;
  packet.send_time = now();
  rewrite_udt_data_ack(packet.packet, device.recv_next, device.recv_window);
  send_to_peer(device, packet.packet);
  device.ack_pending = false;  // the packet carries it
}

void resend_timed_out(udt_device& device) {
  const uint32_t timeout = rtt_get_retransmit_timeout(device.rtt);
  bool resent = false;
  for (udt_send_buffer& packet : device.sent) {
    if (now() - packet.send_time < timeout) continue;
    if (!may_resend(device, packet)) break;
    packet.duplicate_acks = 0;
    resend(device, packet);
    resent = true;
  }
  if (!resent) return;
  udt_handle_package_lost(device.cca, loss_kind::time_out);
  rtt_handle_retransmit(device.rtt, true);
}

// Milliseconds until the tick has work: a packet to send again, an acknowledgement or a keepalive to send,
// or a silence to report.
uint32_t next_work(const udt_device& device) {
  uint32_t delay = until_passed(device.last_send_time, KEEPALIVE_AFTER_MS);
  if (device.ack_pending) delay = std::min(delay, until(device.ack_due));
  if (device.silence_reported != device.last_recv_time) {
    delay = std::min(delay, until_passed(device.last_recv_time, SILENCE_LIMIT_MS));
  }
  const uint32_t timeout = rtt_get_retransmit_timeout(device.rtt);
  for (const udt_send_buffer& packet : device.sent) {
    if (!may_resend(device, packet)) break;
    delay = std::min(delay, until_passed(packet.send_time, timeout));
  }
  return delay;
}

void tick(udt_device& device) {
  device.tick_at.reset();
  send_allowed(device);
  resend_timed_out(device);
  if (now() - device.last_send_time >= KEEPALIVE_AFTER_MS) {
    send_to_peer(device,
                 write_udt_short(static_cast<uint8_t>(ptl_udp_type::udt_keepalive), short_head(device)));
  }
  if (device.ack_pending && !before(now(), device.ack_due)) {
    if (device.acked_next != device.recv_next) {
      send_ack(device);
    } else if (!answer_if_paid(device)) {
      device.ack_pending = false;
    }
  }
  if (now() - device.last_recv_time >= SILENCE_LIMIT_MS && device.silence_reported != device.last_recv_time) {
    device.silence_reported = device.last_recv_time;
    post_failure(device, UDT_ERR_SILENT);
  }
  wake_within(device, next_work(device));
}

void connect(udt_device& device) {
  udt_init_slow_start_cca(device.cca, UDT_SEGMENT);
  rtt_init(device.rtt);
  ++device.send_next;  // the SYN took one number
  device.send_una = device.send_next;
  device.read_pos = device.recv_next;
  device.packet_next = device.recv_packet_next = device.recv_packet_max = 1;
  device.ack_pending = false;
  device.last_recv_time = now();
  device.last_send_time = 0;
  device.waiting.clear();
  device.sent.clear();
  device.acked_next = device.recv_next;
  device.answer_credit = 0;
  device.silence_reported.reset();
  device.peer_proven = true;
  update_send_window(device);
  device.timer.cancel();
  device.tick_at.reset();
  device.state = udt_state::connected;
  wake_within(device, next_work(device));
  post_connect(device, SUCCESS);
}

void on_syn_timer(udt_device& device) {
  if (++device.syn_tries >= SYN_TRIES) {
    device.timer.cancel();
    device.state = udt_state::closed;
    post_connect(device, FAILURE);
    return;
  }
  send_syn(device, syn_flag::syn);
}

void give_up(udt_device& device) {
  device.state = udt_state::closed;
  post_connect(device, FAILURE);
}

void start_syn_timer(udt_device& device) {
  device.syn_tries = 0;
  device.timer.start_repeating(SYN_INTERVAL, [&device] { on_syn_timer(device); });
}

// The acknowledgement of our first sequence, in an ACK or in any data packet that follows it, completes a
// passive handshake: it proves that the peer receives at its address. The peer, connected once it had our
// SYN-ACK, sends no other ACK when its first is lost, but its data carries the same acknowledgement.
void connect_on_acknowledgement(udt_device& device, uint32_t ack) {
  if (device.state == udt_state::syn_ack_sent && ack == device.send_next + 1) connect(device);
}

void release(udt_device& device, std::map<uint32_t, udt_recv_buffer, sequence_order>::iterator kept) {
  device.received.erase(kept);
  --module().kept;
}

void deliver(udt_device& device) {
  if (!device.read || device.recv_notice.is_running()) return;
  udt_read& read = *device.read;
  for (auto it = device.received.begin(); it != device.received.end();) {
    const auto offset = static_cast<int64_t>(static_cast<int32_t>(device.read_pos - it->first));
    const auto length = static_cast<int64_t>(it->second.payload.size());
    if (offset < 0) break;
    if (offset < length && read.filled.size() < read.length) {
      const auto count = std::min<size_t>(read.length - read.filled.size(), length - offset);
      const auto from = it->second.payload.begin() + offset;
      read.filled.insert(read.filled.end(), from, from + static_cast<ptrdiff_t>(count));
      device.read_pos += count;
      device.recv_window = std::min<uint32_t>(device.recv_window + count, UDT_RECV_WINDOW);
    }
    if (static_cast<int32_t>(device.read_pos - it->first) >= length) {
      const auto done = it++;
      release(device, done);
      continue;
    }
    if (read.filled.size() == read.length) break;
    ++it;
  }
  if (read.filled.size() < read.length) return;
  device.recv_notice.start_once(IMMEDIATELY, [&device, kind = read.kind, bytes = std::move(read.filled)] {
    ptl_notify_recv(*device.owner, kind, SUCCESS, bytes);
  });
  device.read.reset();
}

void acknowledge(udt_device& device, const udt_send_buffer& packet, uint32_t echo) {
  if (packet.retransmissions != 0) return;
  if (packet.sequence == echo) rtt_update(device.rtt, now() - packet.send_time);
  rtt_handle_retransmit(device.rtt, false);
  udt_handle_package_lost(device.cca, loss_kind::none);
}

void acknowledge_selected(udt_device& device, uint32_t echo, uint32_t base, std::span<const uint8_t> bitmap,
                          uint32_t bit_count) {
  auto packet = device.sent.begin();
  for (uint32_t bit = 0; bit < bit_count && packet != device.sent.end(); ++bit) {
    const bool held = (bitmap[bit / BITS_PER_BYTE] & (HIGH_BIT >> (bit % BITS_PER_BYTE))) != 0;
    if (!held) {
      ++packet;
    } else if (packet->packet_number == base + bit) {
      acknowledge(device, *packet, echo);
      packet = device.sent.erase(packet);
    }
  }
}

// The packets of a peer name our connection by (their destination port, their source port, their hash),
// and must come from the address that the connection has learnt.
udt_device* device_of(uint16_t dst_port, uint16_t src_port, uint32_t hash, ka_sockaddr sender) {
  udt_device* device = udt_find_device({.src_port = dst_port, .dst_port = src_port, .peer_hash = hash});
  if (device == nullptr || (device->peer && *device->peer != sender)) return nullptr;
  return device;
}

// Whether the packet shares a byte with one already held. Held packets tile the stream without a gap or an
// overlap between them, which the in-order advance and the reader's position rely on.
bool overlaps_held(const udt_device& device, const udt_data& data) {
  const auto next = device.received.lower_bound(data.sequence);
  if (next != device.received.end() && uint64_t{next->first - data.sequence} < data.payload.size()) {
    return true;
  }
  if (next == device.received.begin()) return false;
  const auto& [sequence, held] = *std::prev(next);
  return uint64_t{data.sequence - sequence} < held.payload.size();
}

void keep_data(udt_device& device, const udt_data& data) {
  DRAVEX_ASSERT(!before(data.sequence, device.recv_next) &&
                uint64_t{data.sequence - device.recv_next} + data.payload.size() <= device.recv_window);
  if (device.received.contains(data.sequence)) return;
  if (module().kept >= RECV_BUFFERS) return;
  // Only a peer that cuts its stream two ways sends these: the first cut stays.
  if (overlaps_held(device, data)) return;
  device.received.emplace(data.sequence,
                          udt_recv_buffer{.payload = {data.payload.begin(), data.payload.end()},
                                          .packet_number = data.packet_number});
  ++module().kept;
  if (before(device.recv_packet_max, data.packet_number)) device.recv_packet_max = data.packet_number;
}

void advance_in_order(udt_device& device) {
  for (auto it = device.received.find(device.recv_next); it != device.received.end();
       it = device.received.find(device.recv_next)) {
    const auto length = static_cast<uint32_t>(it->second.payload.size());
    device.recv_next += length;
    device.recv_window -= std::min(length, device.recv_window);
    // Only forward: a peer that numbers an in-order packet lower must not widen the bitmap behind it.
    if (before(device.recv_packet_next, it->second.packet_number + 1)) {
      device.recv_packet_next = it->second.packet_number + 1;
    }
  }
}

void schedule_ack(udt_device& device) {
  if (device.ack_pending) return send_ack(device);
  const uint32_t third = device.rtt.rto / 3;
  device.ack_due = now() + (third < ACK_DELAY_LIMIT_MS ? third : ACK_DELAY_MS);
  device.ack_pending = true;
  wake_within(device, until(device.ack_due));
}

// Out-of-order and repeated packets are answered at once, which is how the peer learns of a loss, as far as
// the peer has paid for it; the rest wait for the tick.
void answer_at_once(udt_device& device) {
  if (answer_if_paid(device) || device.ack_pending) return;
  device.ack_due = now() + TICK_MS;
  device.ack_pending = true;
  wake_within(device, TICK_MS);
}

void earn_answer_credit(udt_device& device, size_t bytes) {
  device.answer_credit =
      static_cast<uint32_t>(std::min<size_t>(device.answer_credit + bytes, MAX_ANSWER_CREDIT));
}

void take_data(udt_device& device, const udt_data& data) {
  if (buffers_low() && data.sequence != device.recv_next) return answer_at_once(device);
  if (before(data.sequence, device.recv_next)) return answer_at_once(device);
  if (uint64_t{data.sequence - device.recv_next} + data.payload.size() > device.recv_window) {
    return answer_at_once(device);
  }
  keep_data(device, data);
  if (data.sequence != device.recv_next) return answer_at_once(device);
  advance_in_order(device);
  schedule_ack(device);
  deliver(device);
}

}  // namespace

udt_device::~udt_device() {
  udt_module& shared = module();
  if (const auto it = shared.devices.find(id); it != shared.devices.end() && it->second == this) {
    shared.devices.erase(it);
  }
  shared.kept -= received.size();
  if (shared.running && peer && peer_proven) {
    send_to_peer(*this, write_udt_short(static_cast<uint8_t>(ptl_udp_type::udt_reset), short_head(*this)));
  }
}

result init_udt_modular(udt_links links) {
  udt_module& state = module();
  state.links = std::move(links);
  state.next_port = static_cast<uint16_t>(ka_rand());
  std::string own;
  ignore_result(get_peerid(own));
  state.own_hash = udt_hash_peerid(own);
  state.running = true;
  return SUCCESS;
}

void uninit_udt_modular() {
  udt_module& state = module();
  state.running = false;
  state.links = {};
}

result udt_device_create(std::unique_ptr<udt_device>& device, udt_id id, ptl_device& owner) {
  udt_module& state = module();
  if (state.devices.contains(id)) return FAILURE;
  device = std::make_unique<udt_device>(id, owner);
  device->send_next = udt_get_seq_num();
  state.devices.emplace(id, device.get());
  return SUCCESS;
}

udt_device* udt_find_device(const udt_id& id) {
  const auto it = module().devices.find(id);
  return it == module().devices.end() ? nullptr : it->second;
}

size_t udt_device_count() {
  return module().devices.size();
}

void udt_device_connect(udt_device& device, ka_sockaddr peer) {
  device.state = udt_state::syn_sent;
  device.peer = peer;
  device.peer_proven = true;  // our choice, not the word of whoever sent a packet
  start_syn_timer(device);
  send_syn(device, syn_flag::syn);
}

void udt_passive_connect(udt_device& device, const udt_syn& syn, ka_sockaddr sender) {
  device.peer = sender;
  device.peer_window = syn.window;
  device.recv_next = syn.sequence + 1;
  // Sequences compare within half the number space: the highest seen starts at the peer's first one, as
  // the round-trip samples that echo it rely on.
  device.recv_seq_max = syn.sequence;
  device.state = udt_state::syn_ack_sent;
  // Answered once, since the address is only the sender's word: a peer that missed the answer sends its SYN
  // again, and is answered again. A peer whose ACK is lost completes the handshake with its first data.
  device.timer.start_once(SYN_INTERVAL * SYN_TRIES, [&device] { give_up(device); });
  send_syn(device, syn_flag::syn_ack);
}

void udt_device_notify_punch_hole_success(udt_device& device, ka_sockaddr peer) {
  if (device.state == udt_state::created) udt_device_connect(device, peer);
}

void udt_device_send(udt_device& device, std::span<const uint8_t> data) {
  device.pending_send += data.size();
  for (size_t at = 0; at < data.size(); at += UDT_SEGMENT) {
    const auto payload = data.subspan(at, std::min<size_t>(UDT_SEGMENT, data.size() - at));
    udt_send_buffer packet{.packet = std::vector<uint8_t>(UDT_DATA_HEAD_SIZE + payload.size()),
                           .payload = static_cast<uint32_t>(payload.size())};
    std::ranges::copy(payload, packet.packet.begin() + UDT_DATA_HEAD_SIZE);
    device.waiting.push_back(std::move(packet));
  }
  send_allowed(device);
  notify_send(device);
}

void udt_device_recv(udt_device& device, read_kind kind, size_t length) {
  device.read = udt_read{.kind = kind, .length = length};
  device.read->filled.reserve(length);
  deliver(device);
}

result udt_handle_syn_cmd(std::span<const uint8_t> packet, ka_sockaddr sender) {
  const auto syn = read_udt_syn(packet);
  if (!syn) return FAILURE;
  const udt_id id{.src_port = syn->dst_port, .dst_port = syn->src_port, .peer_hash = syn->peer_hash};
  udt_device* const device = udt_find_device(id);
  // Our answer is a whole SYN: a shorter one from an unproven address would draw more than it sent.
  const bool may_answer = packet.size() >= UDT_SYN_SIZE;
  if (device == nullptr) {
    if (syn->flag == syn_flag::syn && may_answer && module().links.accept)
      module().links.accept(*syn, sender);
    return SUCCESS;
  }
  if (device->state == udt_state::created || (device->peer && *device->peer != sender)) return FAILURE;
  device->last_recv_time = now();
  if (device->state == udt_state::syn_ack_sent && syn->flag == syn_flag::syn) {
    if (may_answer) send_syn(*device, syn_flag::syn_ack);
  } else if (device->state == udt_state::syn_sent && syn->flag == syn_flag::syn_ack) {
    device->timer.cancel();
    device->peer_window = syn->window;
    device->recv_next = syn->sequence + 1;
    device->recv_seq_max = syn->sequence;
    connect(*device);
    send_ack(*device);
  } else if (device->state == udt_state::connected && syn->flag == syn_flag::syn_ack) {
    send_ack(*device);  // our ACK of its SYN-ACK was lost
  }
  return SUCCESS;
}

result udt_handle_data_cmd(std::span<const uint8_t> packet, ka_sockaddr sender) {
  const auto data = read_udt_data(packet);
  if (!data || data->payload.empty()) return FAILURE;
  udt_device* const device = device_of(data->dst_port, data->src_port, data->peer_hash, sender);
  if (device == nullptr) return FAILURE;
  connect_on_acknowledgement(*device, data->ack);
  if (device->state != udt_state::connected) return FAILURE;
  if (data->packet_number - device->recv_packet_next >= MAX_PACKETS_AHEAD &&
      !before(data->packet_number, device->recv_packet_next)) {
    return FAILURE;
  }
  device->last_recv_time = now();
  earn_answer_credit(*device, packet.size());
  if (before(device->recv_seq_max, data->sequence)) device->recv_seq_max = data->sequence;
  take_data(*device, *data);
  ignore_result(udt_handle_ack_answer(*device, data->sequence, data->ack, data->window, 0, 0, {}, 0));
  return SUCCESS;
}

result udt_handle_ack_cmd(std::span<const uint8_t> packet, ka_sockaddr sender) {
  const auto ack = read_udt_ack(packet);
  if (!ack) return FAILURE;
  udt_device* const device = device_of(ack->dst_port, ack->src_port, ack->peer_hash, sender);
  if (device == nullptr) return FAILURE;
  connect_on_acknowledgement(*device, ack->ack);
  return udt_handle_ack_answer(*device, ack->send_next, ack->ack, ack->window, ack->seq_max, ack->base,
                               ack->bitmap, ack->bit_count);
}

result udt_handle_reset_cmd(std::span<const uint8_t> packet, ka_sockaddr sender) {
  const auto head = read_udt_short(packet);
  if (!head) return FAILURE;
  udt_device* const device = device_of(head->dst_port, head->src_port, head->peer_hash, sender);
  if (device == nullptr || device->state == udt_state::closed) return FAILURE;
  const bool was_connected = device->state == udt_state::connected;
  device->ack_pending = false;
  device->state = udt_state::closed;
  device->timer.cancel();
  if (was_connected) {
    post_failure(*device, UDT_ERR_RESET);
  } else {
    post_connect(*device, UDT_ERR_RESET);
  }
  return SUCCESS;
}

result udt_handle_keepalive_cmd(std::span<const uint8_t> packet, ka_sockaddr sender) {
  const auto head = read_udt_short(packet);
  if (!head) return FAILURE;
  udt_device* const device = device_of(head->dst_port, head->src_port, head->peer_hash, sender);
  if (device == nullptr || device->state != udt_state::connected) return FAILURE;
  device->last_recv_time = now();
  return SUCCESS;
}

void udt_send_syn_cmd(const udt_syn& syn, ka_sockaddr peer) {
  if (module().links.send) module().links.send(write_udt_syn(syn), peer);
}

uint32_t udt_hash_peerid(std::string_view peer_id) {
  const std::string_view id = peer_id.substr(0, std::min(peer_id.find('\0'), PTL_PEER_ID_SIZE));
  return elf_hash(bytes_of(id));
}

uint32_t udt_local_peerid_hashcode() {
  return module().own_hash;
}

uint16_t udt_generate_source_port() {
  return module().next_port++;
}

uint32_t udt_get_seq_num() {
  // From the system's random source, so that no one can foresee it: acknowledging it is what shows that a
  // peer receives at the address it sends from.
  std::array<uint8_t, sizeof(uint32_t)> bytes{};
  for (size_t filled = 0; filled < bytes.size();) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      return ka_rand() ^ (ka_rand() << 1U) ^ now();
    }
  }
  byte_reader in{bytes};
  return in.le32();
}

result udt_handle_ack_answer(udt_device& device, uint32_t sequence, uint32_t ack, uint32_t window,
                             uint32_t echo, uint32_t base, std::span<const uint8_t> bitmap,
                             uint32_t bit_count) {
  if (device.state != udt_state::connected) return FAILURE;
  if (before(device.recv_seq_max, sequence)) device.recv_seq_max = sequence;
  device.last_recv_time = now();
  if (before(ack, device.send_una) || before(ack + window, device.send_una + device.peer_window) ||
      before(device.send_next, ack)) {
    return FAILURE;
  }
  while (!device.sent.empty() && !before(ack, device.sent.front().sequence + device.sent.front().payload)) {
    acknowledge(device, device.sent.front(), echo);
    device.sent.pop_front();
  }
  if (bit_count > 0) acknowledge_selected(device, echo, base, bitmap, bit_count);
  device.send_una = ack;
  device.peer_window = window;
  update_send_window(device);
  // What is still unacknowledged ends between the acknowledgement and the next byte to send.
  DRAVEX_ASSERT(std::ranges::all_of(device.sent, [&device](const udt_send_buffer& packet) {
    const uint32_t end = packet.sequence + packet.payload;
    return before(device.send_una, end) && !before(device.send_next, end);
  }));
  if (!device.sent.empty() && ++device.sent.front().duplicate_acks == DUPLICATE_ACKS_TO_RESEND) {
    resend(device, device.sent.front());
    udt_handle_package_lost(device.cca, loss_kind::duplicate_acks);
  }
  send_allowed(device);
  notify_send(device);
  return SUCCESS;
}

}  // namespace dravex
