// The receiving side of a UDT device: segments put in order, acknowledged and delivered.
#include <algorithm>

#include "emule/emule_udt.h"
#include "platform/assert.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr size_t SEQUENCE_OFFSET = 10;
constexpr size_t CROWDED = 64;  // held segments from which on only near ones are taken
constexpr uint64_t NEAR_AHEAD = 25;

// Every segment held is one still to come to the reader, and the bytes held are what they carry less what
// the reader has taken of the first.
[[maybe_unused]] bool holding_adds_up(const udt_recv_queue& queue) {
  if (queue.held.empty()) return queue.head_delivered == 0 && queue.held_bytes == 0;
  size_t carried = 0;
  for (const auto& [sequence, payload] : queue.held) carried += payload.size();
  const std::vector<uint8_t>& head = queue.held.begin()->second;
  return queue.held.begin()->first >= queue.next_expected && queue.head_delivered <= head.size() &&
         queue.held_bytes == carried - queue.head_delivered;
}

void send_ack(emule_udt_device& device, uint32_t sequence) {
  byte_writer body;
  body.le32(device.peer_value).le32(sequence).le32(emule_udt_recv_queue_window(*device.recv_queue));
  ignore_result(emule_udt_send_packet(device, udt_opcode::ACK, body.written()));
}

void deliver(udt_recv_queue& queue) {
  udt_recv_queue::request done = std::move(*queue.wanted);
  queue.wanted.reset();
  queue.device.owner.on_recv(std::move(done.buffer), done.data_flag, SUCCESS);
}

}  // namespace

uint32_t emule_udt_recv_queue_window(const udt_recv_queue& queue) {
  return queue.held_bytes >= UDT_RECEIVE_WINDOW
             ? 0
             : static_cast<uint32_t>(UDT_RECEIVE_WINDOW - queue.held_bytes);
}

void emule_udt_on_data(emule_udt_device& device, std::span<const uint8_t> datagram) {
  udt_recv_queue& queue = *device.recv_queue;
  device.last_heard_s = ka_monotonic_seconds();
  byte_reader in{datagram.subspan(SEQUENCE_OFFSET)};
  const uint32_t sequence = in.le32();
  if (!in.ok()) return;
  if (sequence < queue.next_expected || queue.held.contains(sequence)) return send_ack(device, sequence);
  if (queue.held.size() > CROWDED && uint64_t{sequence} > queue.next_expected + NEAR_AHEAD) return;

  const auto payload = datagram.subspan(UDT_DATA_HEADER_BYTES);
  queue.held.emplace(sequence, std::vector<uint8_t>{payload.begin(), payload.end()});
  queue.held_bytes += payload.size();
  DRAVEX_ASSERT(holding_adds_up(queue));
  send_ack(device, sequence);
  if (sequence == queue.next_expected && !queue.delivery.is_running()) emule_udt_recv_queue_read(queue);
}

void emule_udt_recv_queue_read(udt_recv_queue& queue) {
  // Without a request nothing is taken: the bytes wait for the owner's next receive.
  if (!queue.wanted || queue.delivery.is_running()) return;
  const uint32_t window_before = emule_udt_recv_queue_window(queue);
  udt_recv_queue::request& request = *queue.wanted;
  while (request.buffer.size() < request.length && !queue.held.empty() &&
         queue.held.begin()->first == queue.next_expected) {
    const std::vector<uint8_t>& head = queue.held.begin()->second;
    const size_t taken = std::min(head.size() - queue.head_delivered, request.length - request.buffer.size());
    const auto from = head.begin() + static_cast<std::ptrdiff_t>(queue.head_delivered);
    request.buffer.insert(request.buffer.end(), from, from + static_cast<std::ptrdiff_t>(taken));
    queue.head_delivered += taken;
    queue.held_bytes -= taken;
    if (queue.head_delivered == head.size()) {
      queue.held.erase(queue.held.begin());
      queue.head_delivered = 0;
      ++queue.next_expected;
    }
  }
  DRAVEX_ASSERT(holding_adds_up(queue));
  // A reader that had stopped the sender tells it at once that there is room again, rather than leave it to
  // find out by its next time-out.
  if (window_before < UDT_MAX_PAYLOAD && emule_udt_recv_queue_window(queue) >= UDT_MAX_PAYLOAD) {
    send_ack(queue.device, queue.next_expected - 1);
  }
  if (request.buffer.size() == request.length)
    queue.delivery.start_once(IMMEDIATELY, [&queue] { deliver(queue); });
}

}  // namespace dravex
