// The receiving sides of the two node networks, and what their messages say of us. Core thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "services/dht/dht_message.h"
#include "services/dht/kad_packet.h"

namespace dravex {

// A fresh transaction for a DHT query: the decimal text of a counter, which is also the request id.
[[nodiscard]] std::string dht_new_transaction(uint32_t& request_id);
// The token that a get_peers reply hands out; nothing checks it when it comes back, as nothing is stored.
[[nodiscard]] std::string dht_new_token();

// Zeros while there is no routing table.
[[nodiscard]] dht_id dht_own_id();
[[nodiscard]] kad_self kad_own_details();

// The KAD request id under which searches wait for node answers, and for search answers.
[[nodiscard]] uint32_t kad_node_request_id(const kad_id& target);
[[nodiscard]] uint32_t kad_source_request_id(const kad_id& target);

void dht_recv_handle_recv_packet(uint32_t ip, uint16_t port, std::span<const uint8_t> datagram);
void kad_recv_handle_recv_packet(uint32_t ip, uint16_t port, std::span<const uint8_t> datagram);

// What the handlers above did with the last datagram, for tests.
[[nodiscard]] result dk_last_receive_result();

}  // namespace dravex
