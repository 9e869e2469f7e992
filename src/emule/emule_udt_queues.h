// The two queues of a connected UDT device. The send queue cuts the owner's buffers into numbered segments,
// paces them by the smaller of the peer's window and a congestion window, and resends on duplicate
// acknowledgements and on time-out. The receive queue holds segments by number, acknowledges each, and hands
// the owner exactly the bytes it asked for, in order. Both die with their device. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "platform/asyn_frame/scoped_timer.h"

namespace dravex {

struct emule_udt_device;

inline constexpr size_t UDT_DATA_HEADER_BYTES = 14;
inline constexpr size_t UDT_MAX_PAYLOAD = 1286;
inline constexpr uint32_t UDT_RECEIVE_WINDOW = 24576;
inline constexpr uint32_t UDT_MAX_TIMEOUT_MS = 60000;

struct udt_send_queue {
  explicit udt_send_queue(emule_udt_device& owning) : device{owning} {}

  struct request {
    std::vector<uint8_t> data;
    size_t sent = 0;  // the bytes cut into segments so far
  };
  struct segment {
    uint32_t sequence = 0;
    uint32_t last_send_ms = 0;
    uint32_t send_count = 0;
    size_t payload = 0;
    std::vector<uint8_t> datagram;
  };

  emule_udt_device& device;
  std::deque<request> pending;
  std::optional<request> current;
  std::list<segment> in_flight;  // oldest first
  uint32_t last_sequence = 0;
  uint32_t peer_window = 8192;
  uint32_t congestion_window = 512;
  uint32_t threshold = 65535;
  uint32_t bytes_in_flight = 0;
  uint32_t duplicates = 0;
  uint32_t timeout_ms = 1721;
  uint32_t backoff = 0;
  uint32_t smoothed_rtt = 0;
  uint32_t rtt_variation = 3;
  scoped_timer completion;
};

void emule_udt_send_queue_add(udt_send_queue& queue, std::vector<uint8_t> data);
void emule_udt_send_queue_update(udt_send_queue& queue);
void emule_udt_send_queue_remove(udt_send_queue& queue, uint32_t sequence, uint32_t window);
void emule_udt_send_queue_timeout(udt_send_queue& queue);
// Milliseconds until a segment in flight is due to be sent again; nothing while none is in flight.
[[nodiscard]] std::optional<uint32_t> emule_udt_send_queue_next_timeout(const udt_send_queue& queue);
// Reports every unfinished send as cancelled.
void emule_udt_send_queue_close(udt_send_queue& queue);

struct udt_recv_queue {
  explicit udt_recv_queue(emule_udt_device& owning) : device{owning} {}

  struct request {
    size_t length = 0;
    bool data_flag = false;
    std::vector<uint8_t> buffer;  // filled so far
  };

  emule_udt_device& device;
  std::optional<request> wanted;
  scoped_timer delivery;
  std::map<uint32_t, std::vector<uint8_t>> held;  // payloads by sequence number
  uint32_t next_expected = 1;
  size_t head_delivered = 0;
  size_t held_bytes = 0;
};

// A data datagram from the device's peer, header included.
void emule_udt_on_data(emule_udt_device& device, std::span<const uint8_t> datagram);
void emule_udt_recv_queue_read(udt_recv_queue& queue);
[[nodiscard]] uint32_t emule_udt_recv_queue_window(const udt_recv_queue& queue);

}  // namespace dravex
