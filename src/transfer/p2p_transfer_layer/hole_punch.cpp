#include "transfer/p2p_transfer_layer/hole_punch.h"

#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {

// No procedure through super nodes is built yet: each command is read, and answers NOT_IMPLEMENT.

bool ptl_is_asked_super_node(ka_sockaddr /*sender*/) {
  return false;
}

result ptl_handle_someonecallyou(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  someonecallyou_cmd call;
  DRAVEX_TRY(ptl_extract_someonecallyou_cmd(command, call));
  return NOT_IMPLEMENT;
}

result ptl_handle_punch_hole(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  punch_hole_cmd punch;
  DRAVEX_TRY(ptl_extract_punch_hole_cmd(command, punch));
  return NOT_IMPLEMENT;
}

result ptl_handle_broker2(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  broker2_cmd request;
  DRAVEX_TRY(ptl_extract_broker2_cmd(command, request));
  return NOT_IMPLEMENT;
}

result ptl_handle_udp_broker(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  udp_broker_cmd request;
  DRAVEX_TRY(ptl_extract_udp_broker_cmd(command, request));
  return NOT_IMPLEMENT;
}

result ptl_handle_icallsomeone_resp(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  icallsomeone_resp_cmd answer;
  DRAVEX_TRY(ptl_extract_icallsomeone_resp_cmd(command, answer));
  return NOT_IMPLEMENT;
}

}  // namespace dravex
