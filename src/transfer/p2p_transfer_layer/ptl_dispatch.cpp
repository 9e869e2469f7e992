// The dispatcher of every datagram that reaches the layer's UDP port. A command that asks this host to do
// something for someone (connect somewhere, send to a third party, take a super node) is taken only from
// the one who may ask it: anyone on the network can send us a datagram.
#include <array>

#include "platform/codecs/byte_buffer.h"
#include "transfer/p2p_transfer_layer/hole_punch.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/super_node.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex {
namespace {

enum class sender_rule { anyone, own_super_node, asked_super_node, super_node_server, nobody };

struct route {
  ptl_udp_type type;
  sender_rule from;
  result (*handle)(std::span<const uint8_t> command, ka_sockaddr sender);
};

template <result (*Handler)(std::span<const uint8_t>)>
result without_sender(std::span<const uint8_t> command, ka_sockaddr /*sender*/) {
  return Handler(command);
}

result ignore(std::span<const uint8_t> /*command*/, ka_sockaddr /*sender*/) {
  return SUCCESS;
}

constexpr std::array ROUTES{
    route{ptl_udp_type::someonecallyou, sender_rule::own_super_node, ptl_handle_someonecallyou},
    route{ptl_udp_type::punch_hole, sender_rule::anyone, ptl_handle_punch_hole},
    route{ptl_udp_type::udt_syn, sender_rule::anyone, ptl_handle_syn},
    route{ptl_udp_type::udt_reset, sender_rule::anyone, udt_handle_reset_cmd},
    route{ptl_udp_type::udt_keepalive, sender_rule::anyone, udt_handle_keepalive_cmd},
    route{ptl_udp_type::unused_9, sender_rule::nobody, ignore},
    route{ptl_udp_type::sn2nn_logout, sender_rule::own_super_node, without_sender<ptl_handle_sn2nn_logout>},
    route{ptl_udp_type::udt_ack, sender_rule::anyone, udt_handle_ack_cmd},
    route{ptl_udp_type::udt_data, sender_rule::anyone, udt_handle_data_cmd},
    route{ptl_udp_type::unused_111, sender_rule::nobody, ignore},
    route{ptl_udp_type::broker2, sender_rule::own_super_node, ptl_handle_broker2},
    route{ptl_udp_type::udp_broker, sender_rule::own_super_node, ptl_handle_udp_broker},
    route{ptl_udp_type::icallsomeone_resp, sender_rule::asked_super_node, ptl_handle_icallsomeone_resp},
    route{ptl_udp_type::ping_sn_resp, sender_rule::own_super_node, without_sender<ptl_handle_ping_sn_resp>},
    route{ptl_udp_type::get_mysn_resp, sender_rule::super_node_server,
          without_sender<ptl_handle_get_mysn_resp>},
    route{ptl_udp_type::get_peersn_resp, sender_rule::super_node_server,
          without_sender<ptl_handle_get_peersn_resp>},
};

bool may_send(sender_rule rule, ka_sockaddr sender) {
  switch (rule) {
    case sender_rule::anyone: return true;
    case sender_rule::own_super_node: return ptl_is_own_super_node(sender);
    case sender_rule::asked_super_node: return ptl_is_asked_super_node(sender);
    case sender_rule::super_node_server: return ptl_is_super_node_server(sender);
    case sender_rule::nobody: return false;
  }
  return false;
}

}  // namespace

result ptl_handle_recv_cmd(std::span<const uint8_t> datagram, ka_sockaddr sender) {
  byte_reader in{datagram};
  const uint32_t version = in.le32();
  const uint8_t type = in.u8();
  if (!in.ok()) return FAILURE;
  if (version < PTL_MIN_UDP_VERSION) return PTL_ERR_OLD_VERSION;
  for (const route& known : ROUTES) {
    if (static_cast<uint8_t>(known.type) != type) continue;
    if (!may_send(known.from, sender)) return SUCCESS;  // dropped unread
    return known.handle(datagram, sender);
  }
  return PTL_ERR_UNKNOWN_COMMAND;
}

}  // namespace dravex
