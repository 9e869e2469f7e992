// How much a UDT connection may have in flight, and when it sends a packet again: a congestion window that
// grows per acknowledged packet and shrinks on loss, and a retransmission time-out learnt from round trips.
// Pure records; the connection's thread.
#pragma once

#include <cstdint>

namespace dravex {

struct udt_congestion {
  uint32_t segment = 0;
  uint32_t cwnd = 0;
  uint32_t ssthresh = 0;
  uint32_t ssthresh_min = 0;
  uint32_t cwnd_min = 0;
  uint32_t cwnd_max = 0;
};

enum class loss_kind { none, duplicate_acks, time_out };

void udt_init_slow_start_cca(udt_congestion& record, uint32_t segment);
void udt_handle_package_lost(udt_congestion& record, loss_kind loss);

// Whole segments only.
[[nodiscard]] uint32_t udt_get_cur_congestion_window(const udt_congestion& record);

struct udt_round_trip {
  uint32_t srtt = 0;
  uint32_t rttvar = 0;
  uint32_t rto = 0;
  uint32_t retransmits = 0;
  uint32_t backoff = 0;
  bool sampled = false;
};

void rtt_init(udt_round_trip& record);
void rtt_update(udt_round_trip& record, uint32_t sample_ms);
void rtt_handle_retransmit(udt_round_trip& record, bool retransmitted);
[[nodiscard]] uint32_t rtt_get_retransmit_timeout(const udt_round_trip& record);

}  // namespace dravex
