// A UDT connection's congestion window and its retransmission time-out.
#include "transfer/p2p_transfer_layer/udt/udt_congestion.h"

#include <algorithm>
#include <cstdlib>

namespace dravex {
namespace {

// Equal to the cap on cwnd, so until the first loss the window grows by whole segments all the way
// up.
constexpr uint32_t START_SSTHRESH_SEGMENTS = 320;
constexpr uint32_t MIN_SSTHRESH_SEGMENTS = 16;
constexpr uint32_t MAX_CWND_SEGMENTS = 320;

constexpr uint32_t START_RTO_MS = 3000;
constexpr uint32_t MIN_FIRST_RTO_MS = 30;
constexpr uint32_t MAX_RTO_MS = 15000;
constexpr uint32_t START_BACKOFF = 2;
constexpr uint32_t MAX_BACKOFF = 1024;
constexpr uint32_t RETRANSMITS_BEFORE_BACKOFF = 10;

}  // namespace

void udt_init_slow_start_cca(udt_congestion& record, uint32_t segment) {
  record = {.segment = segment,
            .cwnd = segment,
            .ssthresh = START_SSTHRESH_SEGMENTS * segment,
            .ssthresh_min = MIN_SSTHRESH_SEGMENTS * segment,
            .cwnd_min = segment,
            .cwnd_max = MAX_CWND_SEGMENTS * segment};
}

// Acknowledgements come here too, as loss_kind::none, and are what makes the window grow.
void udt_handle_package_lost(udt_congestion& record, loss_kind loss) {
  if (loss == loss_kind::none) {
    // Past ssthresh, a full window of acknowledgements adds about one segment: with segment 1000
    // and cwnd 20000, each adds 50.
    const uint32_t growth =
        record.cwnd < record.ssthresh ? record.segment : record.segment * record.segment / record.cwnd;
    record.cwnd = std::min(record.cwnd + growth, record.cwnd_max);
    return;
  }
  // Must be computed before cwnd shrinks. From 160 segments, a time-out leaves ssthresh at 140 and
  // cwnd at 120, so growth is fast again up to 140.
  record.ssthresh = std::max(record.cwnd * 7 / 8, record.ssthresh_min);
  record.cwnd =
      loss == loss_kind::time_out ? std::max(record.cwnd * 3 / 4, record.cwnd_min) : record.ssthresh;
}

uint32_t udt_get_cur_congestion_window(const udt_congestion& record) {
  return record.cwnd / record.segment * record.segment;
}

void rtt_init(udt_round_trip& record) {
  record = {.rttvar = START_RTO_MS, .rto = START_RTO_MS, .backoff = START_BACKOFF};
}

// The first sample leaves srtt at 0; peers have always computed it so, and their timers agree with ours.
void rtt_update(udt_round_trip& record, uint32_t sample_ms) {
  const uint32_t sample = std::max(sample_ms, 1U);
  if (!record.sampled) {
    record.rto = std::max(sample, MIN_FIRST_RTO_MS);
    record.rttvar = sample;
    record.sampled = true;
    return;
  }
  // Signed, since a sample may be below srtt. Samples of 100 and 100 give rto 100, then srtt 12,
  // rttvar 100 and rto 412.
  const int64_t error = int64_t{sample} - record.srtt;
  record.srtt = static_cast<uint32_t>(record.srtt + error / 8);
  record.rttvar = static_cast<uint32_t>(record.rttvar + (std::llabs(error) - int64_t{record.rttvar}) / 4);
  record.rto = static_cast<uint32_t>(std::min<uint64_t>(4ULL * record.rttvar + record.srtt, MAX_RTO_MS));
}

void rtt_handle_retransmit(udt_round_trip& record, bool retransmitted) {
  if (!retransmitted) {
    record.retransmits = 0;
    record.backoff = START_BACKOFF;
    return;
  }
  // Ten resends in a row leave the backoff alone; the eleventh makes it 4, the nineteenth 1024.
  if (++record.retransmits > RETRANSMITS_BEFORE_BACKOFF)
    record.backoff = std::min(record.backoff * 2, MAX_BACKOFF);
}

uint32_t rtt_get_retransmit_timeout(const udt_round_trip& record) {
  // Backoff starts at 2, so even without loss an rto of 412 waits 824 ms.
  return record.rto * record.backoff;
}

}  // namespace dravex
