// The UDP socket of a node network: one for each kind while its manager lives. It sends datagrams, remembers
// which search waits for the answer to which request, and hands each datagram to the kind's receive handler.
// Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "services/dht/dht_message.h"
#include "services/dht/dk_setting.h"
#include "services/dht/kad_packet.h"

namespace dravex {

// What waits for answers: a search, or the source holder of a KAD search.
class dk_waiter {
 public:
  dk_waiter() = default;
  dk_waiter(const dk_waiter&) = delete;
  dk_waiter& operator=(const dk_waiter&) = delete;
  virtual ~dk_waiter() = default;

  virtual void on_dht_reply(uint32_t /*ip*/, uint16_t /*port*/, const dht_reply& /*reply*/) {}
  // `flag` is 2 for a version-2 node answer, else 0.
  virtual void on_kad_contacts(uint32_t /*ip*/, uint16_t /*port*/, uint8_t /*flag*/,
                               std::span<const kad_contact> /*contacts*/) {}
  virtual void on_kad_source(uint32_t /*ip*/, uint16_t /*port*/, const kad_source& /*source*/) {}
};

// The sender's address in network order, its port in host order.
using dk_recv_handler = void (*)(uint32_t ip, uint16_t port, std::span<const uint8_t> datagram);

// FAILURE when the kind has one. Binds the kind's port or a following one; where the system refuses such a
// port to this process, any port. The port bound is the one that the node announces.
result sh_create(dk_kind kind, dk_recv_handler receive);
void sh_try_destory(dk_kind kind);
[[nodiscard]] bool sh_exists(dk_kind kind);
[[nodiscard]] uint16_t sh_get_udp_port(dk_kind kind);

// Sends a query, and remembers for a while that this address and port were asked. Always takes the packet.
// FAILURE without socket or with a full send list; DK_ERR_REQUEST_ID_TAKEN when another waiter has the
// request id. With a waiter, only an answer from this address and port reaches it.
result sh_send_packet(dk_kind kind, uint32_t ip, uint16_t port, std::vector<uint8_t> packet,
                      dk_waiter* waiting = nullptr, uint32_t request_id = 0);
// Sends an answer to a query, within the answer budgets (dk_answer_budget.h); DK_ERR_ANSWER_HELD_BACK when
// they are spent.
result sh_send_answer(dk_kind kind, uint32_t ip, uint16_t port, std::vector<uint8_t> packet);
// Whether a query went to this address and port lately: only then may its answer teach us a node.
[[nodiscard]] bool sh_has_asked(dk_kind kind, uint32_t ip, uint16_t port);
result sh_send_packet_by_domain(dk_kind kind, std::string_view host, uint16_t port,
                                std::vector<uint8_t> packet);

// The waiter of a request id that asked this sender, or null.
[[nodiscard]] dk_waiter* sh_get_resp_handler(dk_kind kind, uint32_t request_id, uint32_t ip, uint16_t port);
void sh_clear_resp_handler(dk_kind kind, const dk_waiter& waiter);

// Datagrams sent, their repeats included, for tests and benchmarks.
[[nodiscard]] uint64_t sh_sent_count(dk_kind kind);

// Sees every datagram of the kind that leaves (first sends only) or arrives, so that a test can record
// what went over the wire. The peer's port is in host order.
using dk_packet_observer =
    std::function<void(bool sent, uint32_t ip, uint16_t port, std::span<const uint8_t>)>;
void sh_set_packet_observer(dk_kind kind, dk_packet_observer observer);

}  // namespace dravex
