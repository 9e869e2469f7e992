// The sending side of a UDT device: segments cut, sent, acknowledged and sent again, within the window.
#include <algorithm>

#include "emule/emule_udt.h"
#include "platform/assert.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr uint32_t GROWTH_ABOVE_THRESHOLD = 1690000;
constexpr uint32_t GROWTH_BELOW_THRESHOLD = 1300;
constexpr uint32_t MIN_WINDOW = 1300;
constexpr uint32_t HALVING_WINDOW = 2602;  // windows below it fall to MIN_WINDOW rather than by half
constexpr uint32_t MIN_TIMEOUT_MS = 25;
constexpr uint32_t DUPLICATES_TO_RESEND = 3;
constexpr uint32_t MAX_BACKOFF = 31;

// The bytes in flight are those that the segments in flight carry, and the segments are oldest first in
// the order in which they were numbered.
[[maybe_unused]] bool flight_adds_up(const udt_send_queue& queue) {
  size_t carried = 0;
  for (const udt_send_queue::segment& segment : queue.in_flight) carried += segment.payload;
  const auto out_of_order = [](const udt_send_queue::segment& older, const udt_send_queue::segment& newer) {
    return static_cast<int32_t>(newer.sequence - older.sequence) <= 0;
  };
  return carried == queue.bytes_in_flight &&
         std::ranges::adjacent_find(queue.in_flight, out_of_order) == queue.in_flight.end();
}

// How long a segment waits for its acknowledgement before it is sent again.
uint32_t resend_after_ms(const udt_send_queue& queue) {
  return static_cast<uint32_t>(std::min<uint64_t>(
      uint64_t{queue.timeout_ms} << std::min(queue.backoff, MAX_BACKOFF), UDT_MAX_TIMEOUT_MS));
}

void send_segment(udt_send_queue& queue, udt_send_queue::segment& segment) {
  segment.last_send_ms = ka_monotonic_ms();
  ++segment.send_count;
  // A datagram that does not leave is lost like any other: the time-out sends it again.
  if (queue.device.host.send_to)
    ignore_result(queue.device.host.send_to(segment.datagram, queue.device.peer));
  emule_udt_tick_within(queue.device, resend_after_ms(queue));
}

udt_send_queue::segment cut_segment(udt_send_queue& queue, udt_send_queue::request& request) {
  const size_t length = std::min(UDT_MAX_PAYLOAD, request.data.size() - request.sent);
  udt_send_queue::segment segment{.sequence = ++queue.last_sequence, .payload = length};
  byte_writer out;
  out.u8(UDT_PROTOCOL).le32(static_cast<uint32_t>(length + UDT_DATA_HEADER_BYTES - 5));
  out.u8(static_cast<uint8_t>(udt_opcode::DATA)).le32(queue.device.peer_value).le32(segment.sequence);
  out.bytes(std::span{request.data}.subspan(request.sent, length));
  segment.datagram = out.take();
  request.sent += length;
  return segment;
}

void complete_current(udt_send_queue& queue) {
  udt_send_queue::request done = std::move(*queue.current);
  queue.current.reset();
  queue.device.owner.on_send(std::move(done.data), SUCCESS);
  emule_udt_send_queue_update(queue);
}

// The window shrinks to half, or to its floor, after a loss.
uint32_t reduced_window(uint32_t window) {
  return window < HALVING_WINDOW ? MIN_WINDOW : window / 2;
}

void take_rtt_sample(udt_send_queue& queue, uint32_t rtt) {
  const uint32_t old_smoothed = queue.smoothed_rtt;
  queue.smoothed_rtt = (7 * queue.smoothed_rtt + rtt) >> 3U;
  const uint32_t deviation = rtt > old_smoothed ? rtt - old_smoothed : old_smoothed - rtt;
  queue.rtt_variation = (3 * queue.rtt_variation + deviation) >> 2U;
  queue.timeout_ms = std::max(queue.smoothed_rtt + 4 * queue.rtt_variation, MIN_TIMEOUT_MS);
}

}  // namespace

void emule_udt_send_queue_add(udt_send_queue& queue, std::vector<uint8_t> data) {
  queue.pending.push_back({.data = std::move(data), .sent = 0});
  emule_udt_send_queue_update(queue);
}

void emule_udt_send_queue_update(udt_send_queue& queue) {
  if (!queue.current) {
    if (queue.pending.empty()) return;
    queue.current = std::move(queue.pending.front());
    queue.pending.pop_front();
  }
  udt_send_queue::request& request = *queue.current;
  const int64_t window = std::min(queue.peer_window, queue.congestion_window);
  int64_t available = window - int64_t{queue.bytes_in_flight};
  // With nothing in flight one segment always goes: it probes a window of 0 and a window that is smaller
  // than a segment, which no acknowledgement would otherwise reopen.
  if (available <= 0 && queue.bytes_in_flight > 0) return;
  while (request.sent < request.data.size()) {
    const size_t next = std::min(UDT_MAX_PAYLOAD, request.data.size() - request.sent);
    if (static_cast<int64_t>(next) > available && queue.bytes_in_flight > 0) break;
    queue.in_flight.push_back(cut_segment(queue, request));
    send_segment(queue, queue.in_flight.back());
    queue.bytes_in_flight += static_cast<uint32_t>(next);
    available = std::max<int64_t>(available - static_cast<int64_t>(next), 0);
    // Past the window only as the probe, alone in flight.
    DRAVEX_ASSERT(queue.bytes_in_flight <= window || queue.in_flight.size() == 1);
  }
  DRAVEX_ASSERT(flight_adds_up(queue));
  // Nothing waits while nothing is in flight: a closed window is probed, never left to stall.
  DRAVEX_ASSERT(!queue.in_flight.empty() || request.sent == request.data.size());
  if (request.sent == request.data.size() && !queue.completion.is_running()) {
    queue.completion.start_once(IMMEDIATELY, [&queue] { complete_current(queue); });
  }
}

void emule_udt_send_queue_remove(udt_send_queue& queue, uint32_t sequence, uint32_t window) {
  queue.peer_window = window;
  const auto acked = std::ranges::find(queue.in_flight, sequence, &udt_send_queue::segment::sequence);
  if (acked == queue.in_flight.end()) return emule_udt_send_queue_update(queue);

  queue.bytes_in_flight -= static_cast<uint32_t>(acked->payload);
  if (queue.congestion_window >= queue.threshold) {
    queue.congestion_window += GROWTH_ABOVE_THRESHOLD / queue.congestion_window;
  } else {
    queue.congestion_window += GROWTH_BELOW_THRESHOLD;
  }
  if (acked->send_count == 1) take_rtt_sample(queue, ka_monotonic_ms() - acked->last_send_ms);
  // The peer is heard again: the next loss starts from the plain time-out.
  queue.backoff = 0;
  if (acked == queue.in_flight.begin()) {
    if (queue.duplicates != 0) queue.congestion_window = queue.threshold;
    queue.duplicates = 0;
  } else if (++queue.duplicates == DUPLICATES_TO_RESEND) {
    send_segment(queue, queue.in_flight.front());
    queue.threshold = queue.congestion_window > HALVING_WINDOW - 1 ? queue.congestion_window / 2 : MIN_WINDOW;
  }
  queue.in_flight.erase(acked);
  DRAVEX_ASSERT(flight_adds_up(queue));
  emule_udt_send_queue_update(queue);
}

void emule_udt_send_queue_timeout(udt_send_queue& queue) {
  const uint32_t limit = resend_after_ms(queue);
  const uint32_t now = ka_monotonic_ms();
  bool first = true;
  for (udt_send_queue::segment& segment : queue.in_flight) {
    if (now - segment.last_send_ms < limit) continue;
    send_segment(queue, segment);
    if (first) {
      first = false;
      queue.backoff = std::min(queue.backoff + 1, MAX_BACKOFF);
      queue.congestion_window = reduced_window(queue.congestion_window);
      queue.threshold = queue.congestion_window;
    }
  }
}

std::optional<uint32_t> emule_udt_send_queue_next_timeout(const udt_send_queue& queue) {
  if (queue.in_flight.empty()) return std::nullopt;
  const uint32_t limit = resend_after_ms(queue);
  const uint32_t now = ka_monotonic_ms();
  uint32_t soonest = limit;
  for (const udt_send_queue::segment& segment : queue.in_flight) {
    const uint32_t waited = now - segment.last_send_ms;
    soonest = std::min(soonest, waited >= limit ? 0 : limit - waited);
  }
  return soonest;
}

void emule_udt_send_queue_close(udt_send_queue& queue) {
  queue.completion.cancel();
  std::deque<udt_send_queue::request> unfinished = std::move(queue.pending);
  if (queue.current) unfinished.push_front(std::move(*queue.current));
  queue.current.reset();
  queue.pending.clear();
  queue.in_flight.clear();
  queue.bytes_in_flight = 0;
  for (udt_send_queue::request& request : unfinished)
    queue.device.owner.on_send(std::move(request.data), CANCELLED);
}

}  // namespace dravex
