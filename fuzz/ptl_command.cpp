// The transfer layer's UDP commands, each read by its reader, and the dispatcher that routes them, on a
// layer that has not started: nothing that a datagram says may reach further than its reader.
#include "fuzz_input.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> command = fuzz::bytes_of(data, size);
  someonecallyou_cmd someonecallyou;
  (void)ptl_extract_someonecallyou_cmd(command, someonecallyou);
  punch_hole_cmd punch;
  (void)ptl_extract_punch_hole_cmd(command, punch);
  sn2nn_logout_cmd logout;
  (void)ptl_extract_sn2nn_logout_cmd(command, logout);
  broker2_cmd broker2;
  (void)ptl_extract_broker2_cmd(command, broker2);
  udp_broker_cmd udp_broker;
  (void)ptl_extract_udp_broker_cmd(command, udp_broker);
  icallsomeone_resp_cmd icallsomeone;
  (void)ptl_extract_icallsomeone_resp_cmd(command, icallsomeone);
  ping_sn_resp_cmd ping_sn;
  (void)ptl_extract_ping_sn_resp_cmd(command, ping_sn);
  get_mysn_resp_cmd mysn;
  (void)ptl_extract_get_mysn_resp_cmd(command, mysn);
  get_peersn_resp_cmd peersn;
  (void)ptl_extract_get_peersn_resp_cmd(command, peersn);
  uint32_t value = 0;
  (void)ptl_extract_control_resp_cmd(command, value);
  (void)ptl_handle_recv_cmd(command, ka_sockaddr{.port = ka_htons(8000), .address = 0x0100007F});
  return 0;
}
