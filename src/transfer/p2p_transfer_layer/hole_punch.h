// Reaching peers behind NATs through super nodes: hole punching, and brokers that ask a peer to connect
// back by TCP or by UDT. Core thread only.
#pragma once

#include <span>

#include "platform/os/address.h"
#include "platform/result.h"

namespace dravex {

// Whether an active hole punching has asked this super node about its peer.
[[nodiscard]] bool ptl_is_asked_super_node(ka_sockaddr sender);

// Handlers of the dispatcher, which has checked the sender.
result ptl_handle_someonecallyou(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_punch_hole(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_broker2(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_udp_broker(std::span<const uint8_t> command, ka_sockaddr sender);
result ptl_handle_icallsomeone_resp(std::span<const uint8_t> command, ka_sockaddr sender);

}  // namespace dravex
