// The congestion window and the retransmission time-out of a UDT connection, against the figures that
// peers compute too.

#include "transfer/p2p_transfer_layer/udt/udt_congestion.h"

#include <gtest/gtest.h>

#include "transfer/p2p_transfer_layer/udt/udt_packets.h"

namespace dravex::test {
namespace {

// The byte counts expected below hold for a segment of 1407 bytes: 11 of them are 15477.
constexpr uint32_t SEGMENT = UDT_SEGMENT;

TEST(UdtCongestion, GrowsByASegmentPerAcknowledgementUntilItsCeiling) {
  udt_congestion window;
  udt_init_slow_start_cca(window, SEGMENT);
  for (int acknowledged = 0; acknowledged < 10; ++acknowledged)
    udt_handle_package_lost(window, loss_kind::none);
  EXPECT_EQ(window.cwnd, 15477U);  // 11 segments

  // At 320 segments a further acknowledgement adds nothing.
  window.cwnd = 320 * SEGMENT;
  udt_handle_package_lost(window, loss_kind::none);
  EXPECT_EQ(window.cwnd, 320 * SEGMENT);
}

TEST(UdtCongestion, ShrinksByTheKindOfLoss) {
  struct loss_case {
    const char* name;
    loss_kind loss;
    uint32_t cwnd;
    uint32_t whole_segments;
  };
  for (const auto& [name, loss, cwnd, whole] : {
           loss_case{"time-out", loss_kind::time_out, 105525, 75 * SEGMENT},
           loss_case{"three duplicate acknowledgements", loss_kind::duplicate_acks, 123112, 87 * SEGMENT},
       }) {
    SCOPED_TRACE(name);
    udt_congestion window;
    udt_init_slow_start_cca(window, SEGMENT);
    // From 140700 bytes, both losses set ssthresh to seven eighths. A time-out takes the window
    // down to three quarters, 105525, while duplicate acknowledgements leave it at ssthresh.
    window.cwnd = 100 * SEGMENT;
    udt_handle_package_lost(window, loss);
    EXPECT_EQ(window.ssthresh, 123112U);  // seven eighths of 100 segments, rounded down to a byte
    EXPECT_EQ(window.cwnd, cwnd);
    // The usable window is rounded down to whole segments: 123112 bytes hold 87, and the 703 left
    // over do not count.
    EXPECT_EQ(udt_get_cur_congestion_window(window), whole);
  }
}

TEST(UdtRoundTrip, LearnsItsTimeOutFromSamples) {
  udt_round_trip trip;
  rtt_init(trip);
  EXPECT_EQ(rtt_get_retransmit_timeout(trip), 6000U);
  rtt_update(trip, 100);
  EXPECT_EQ(trip.rto, 100U);
  EXPECT_EQ(trip.rttvar, 100U);
  EXPECT_EQ(trip.srtt, 0U);
  // The first sample left srtt at 0. The second moves it by an eighth of the difference, 100 / 8 =
  // 12, and the time-out becomes 12 + 4 * 100 = 412.
  rtt_update(trip, 100);
  EXPECT_EQ(trip.srtt, 12U);
  EXPECT_EQ(trip.rttvar, 100U);
  EXPECT_EQ(trip.rto, 412U);
}

TEST(UdtRoundTrip, BacksOffFromTheEleventhRetransmissionInARow) {
  udt_round_trip trip;
  rtt_init(trip);
  for (int resent = 0; resent < 10; ++resent) rtt_handle_retransmit(trip, true);
  EXPECT_EQ(trip.backoff, 2U);
  rtt_handle_retransmit(trip, true);
  EXPECT_EQ(trip.backoff, 4U);
  // Doubling from 4 reaches 1024 after eight more, and the other twelve leave it there. A call
  // with false ends the row and restores 2.
  for (int resent = 0; resent < 20; ++resent) rtt_handle_retransmit(trip, true);
  EXPECT_EQ(trip.backoff, 1024U);
  rtt_handle_retransmit(trip, false);
  EXPECT_EQ(trip.backoff, 2U);
}

}  // namespace
}  // namespace dravex::test
