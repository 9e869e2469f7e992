// Super nodes: the servers through which peers behind NATs are reached. The layer asks the super-node server
// which super node serves a peer (a look-up with retries and a two-minute cache), and which serves this host;
// it pings its own every 45 seconds and chooses another after five unanswered pings. Core thread only.
//
// Answers count only from where they may come: the super-node server's answers from the address that its
// name led to, and the commands of a super node from our own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/os/address.h"
#include "platform/result.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {

struct own_super_node {
  ptl_peer_id id{};
  ka_sockaddr address;
  uint32_t missed = 0;  // pings sent since the last answer
};

result ptl_start_intranet_manager();
void ptl_stop_intranet_manager();

// Nothing while none is known.
[[nodiscard]] std::optional<own_super_node> ptl_get_own_super_node();
[[nodiscard]] bool ptl_is_own_super_node(ka_sockaddr sender);
[[nodiscard]] bool ptl_is_super_node_server(ka_sockaddr sender);

// The super node of a peer, or an error: FAILURE after five unanswered requests, PTL_ERR_PEER_NOT_KNOWN
// when the server does not know the peer, CANCELLED when the look-up was cancelled or the layer stops.
using peersn_callback = std::function<void(result code, ka_sockaddr super_node)>;

result ptl_init_get_peersn();
void ptl_uninit_get_peersn();

// The callback comes later, never from inside this call. `key` tells look-ups for one peer apart.
result ptl_get_peersn(const ptl_peer_id& peer, uint64_t key, peersn_callback callback);
void ptl_cancel_get_peersn(const ptl_peer_id& peer, uint64_t key);
[[nodiscard]] bool ptl_is_peersn_in_cache(const ptl_peer_id& peer);

// Handlers of the dispatcher, which has checked the sender.
result ptl_handle_get_peersn_resp(std::span<const uint8_t> command);
result ptl_handle_get_mysn_resp(std::span<const uint8_t> command);
result ptl_handle_ping_sn_resp(std::span<const uint8_t> command);
result ptl_handle_sn2nn_logout(std::span<const uint8_t> command);

}  // namespace dravex
