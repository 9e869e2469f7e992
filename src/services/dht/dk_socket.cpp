// The UDP socket of each node network: sends, the requests waiting for answers, and datagrams received.
#include "services/dht/dk_socket.h"

#include <array>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>

#include "platform/os/address.h"
#include "platform/os/clock.h"
#include "services/dht/dk_answer_budget.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

// Keeps one handler for each node network, with its socket, its waiters and the addresses it
// asked. sh_create binds the socket and starts the receives, which pass datagrams to the kind's
// receive function. Queries note their waiter and address before they are queued, while answers
// must first pass the budget. The receive side can then use sh_get_resp_handler and sh_has_asked
// to match what arrives to what was sent. Callbacks refer to the handler directly, so it must stay
// at its address while the socket is open.
constexpr size_t RECEIVE_CAPACITY = 4096;  // a longer datagram is cut
// Each receive that completes posts its successor, so this many stay pending while the socket is
// open.
constexpr int POSTED_RECEIVES = 4;
constexpr uint32_t LAST_RESEND = 2;  // four sends in all
// How long, and for how many addresses at most, a query sent is remembered for its answer.
constexpr uint32_t ASKED_FOR_MS = 30 * MS_PER_SECOND;
constexpr size_t ASKED_MEMORY = 4096;

struct send_request {
  ka_sockaddr peer;
  std::vector<uint8_t> packet;
  uint32_t attempts = 0;
};

// The waiter is not owned: it must be taken out with sh_clear_resp_handler before it dies.
struct waiting_request {
  dk_waiter* waiter = nullptr;
  std::set<uint64_t> asked;  // address and port of every node asked under the id
};

struct dk_socket_handler {
  dk_kind kind = dk_kind::DHT;
  proxy_socket socket;
  uint16_t bound_port = 0;
  dk_recv_handler receive = nullptr;
  std::unordered_map<uint32_t, waiting_request> responses;
  std::deque<std::shared_ptr<send_request>> send_list;
  uint64_t sent = 0;
  std::unordered_map<uint64_t, uint32_t> asked;      // address and port, and when last asked
  std::deque<std::pair<uint64_t, uint32_t>> asking;  // the same, oldest first
  dk_answer_budget answers;
};

std::array<std::unique_ptr<dk_socket_handler>, DK_KINDS> g_handlers;
std::array<dk_packet_observer, DK_KINDS> g_observers;

dk_socket_handler* handler_of(dk_kind kind) {
  return g_handlers[kind_index(kind)].get();
}

// The port fills the low 16 bits and the address the 32 above. Ports must be in host order on
// every call, or lookups miss: address 0x0100007F with port 6881 gives 0x0100007F1AE1.
uint64_t peer_key(uint32_t ip, uint16_t port) {
  return uint64_t{ip} << 16 | port;
}

void receive_next(dk_socket_handler& handler) {
  socket_proxy_recvfrom(handler.socket, RECEIVE_CAPACITY,
                        [&handler](result code, std::span<const uint8_t> datagram, ka_sockaddr sender) {
                          if (code == CANCELLED) return;
                          if (code == SUCCESS && !datagram.empty()) {
                            if (const auto& observer = g_observers[kind_index(handler.kind)])
                              observer(false, sender.address, ka_ntohs(sender.port), datagram);
                            handler.receive(sender.address, ka_ntohs(sender.port), datagram);
                          }
                          // An error or an empty datagram says nothing of the next one.
                          if (handler.socket.is_open()) receive_next(handler);
                        });
}

void post_send(dk_socket_handler& handler, std::shared_ptr<send_request> request) {
  ++handler.sent;
  // Taken before the request moves into the callback. Only the shared pointer moves, so the span
  // still points at bytes that the callback keeps alive.
  const std::span<const uint8_t> packet = request->packet;
  const ka_sockaddr peer = request->peer;
  if (const auto& observer = g_observers[kind_index(handler.kind)]; observer && request->attempts == 0)
    observer(true, peer.address, ka_ntohs(peer.port), packet);
  socket_proxy_sendto(handler.socket, packet, peer, [&handler, request = std::move(request)](result code) {
    if (code == CANCELLED) return;
    // Failures with attempts at 0, 1 and 2 send again; the fourth send carries 3, and its failure
    // is dropped.
    if (code != SUCCESS && request->attempts <= LAST_RESEND) {
      ++request->attempts;
      post_send(handler, request);
    }
  });
}

void serve_send_list(dk_socket_handler& handler) {
  while (!handler.send_list.empty()) {
    std::shared_ptr<send_request> request = std::move(handler.send_list.front());
    handler.send_list.pop_front();
    post_send(handler, std::move(request));
  }
}

void remember_asked(dk_socket_handler& handler, uint64_t peer) {
  const uint32_t now = ka_monotonic_ms();
  handler.asked[peer] = now;
  handler.asking.emplace_back(peer, now);
  while (handler.asking.size() > ASKED_MEMORY ||
         (!handler.asking.empty() && now - handler.asking.front().second > ASKED_FOR_MS)) {
    const auto [oldest, when] = handler.asking.front();
    handler.asking.pop_front();
    const auto entry = handler.asked.find(oldest);
    // A peer asked again has several queue entries but one map entry with the latest time. Asked
    // at 0 s and 20 s, it loses its first queue entry after 30 s but stays in the map, as the
    // times differ, until the second goes.
    if (entry != handler.asked.end() && entry->second == when) handler.asked.erase(entry);
  }
}

void queue_send(dk_socket_handler& handler, uint32_t ip, uint16_t port, std::vector<uint8_t> packet) {
  handler.send_list.push_back(std::make_shared<send_request>(
      send_request{.peer = {.port = ka_htons(port), .address = ip}, .packet = std::move(packet)}));
  serve_send_list(handler);
}

result bind_port(dk_socket_handler& handler, uint16_t port) {
  ka_sockaddr address{.port = ka_htons(port)};
  result code = socket_proxy_bind(handler.socket, address);
  // Systems may refuse low ports such as the default 666 to an ordinary process; port 0 then lets
  // the system choose. Other errors go to the caller. The port is read back from the address
  // afterwards, as it may not be the one requested.
  if (code == from_errno(EACCES)) {
    address.port = 0;
    code = socket_proxy_bind(handler.socket, address);
  }
  DRAVEX_TRY(code);
  handler.bound_port = ka_ntohs(address.port);
  return SUCCESS;
}

}  // namespace

result sh_create(dk_kind kind, dk_recv_handler receive) {
  if (handler_of(kind) != nullptr) return FAILURE;
  auto handler = std::make_unique<dk_socket_handler>();
  handler->kind = kind;
  handler->receive = receive;
  DRAVEX_TRY(socket_proxy_create(handler->socket, socket_type::DATAGRAM));
  DRAVEX_TRY(bind_port(*handler, dk_kind_settings(kind).udp_port));
  for (int posted = 0; posted < POSTED_RECEIVES; ++posted) receive_next(*handler);
  // Stored only when all steps have succeeded, so a failed bind leaves no handler behind and
  // sh_create can be tried again. The move passes on ownership while the object, which the posted
  // receives refer to, stays in place.
  g_handlers[kind_index(kind)] = std::move(handler);
  return SUCCESS;
}

void sh_try_destory(dk_kind kind) {
  // Closing cancels the pending operations, whose callbacks then never run.
  g_handlers[kind_index(kind)].reset();
}

bool sh_exists(dk_kind kind) {
  return handler_of(kind) != nullptr;
}

uint16_t sh_get_udp_port(dk_kind kind) {
  const dk_socket_handler* handler = handler_of(kind);
  return handler != nullptr ? handler->bound_port : 0;
}

result sh_send_packet(dk_kind kind, uint32_t ip, uint16_t port, std::vector<uint8_t> packet,
                      dk_waiter* waiting, uint32_t request_id) {
  dk_socket_handler* handler = handler_of(kind);
  if (handler == nullptr || handler->send_list.size() > dk_settings().socket_packet_max_num) return FAILURE;
  if (waiting != nullptr) {
    // A new id starts with a null waiter and is taken over. The same waiter may ask many nodes
    // under one id, each adding its address; another waiter is turned away before anything is
    // remembered or sent.
    waiting_request& entry = handler->responses[request_id];
    if (entry.waiter != nullptr && entry.waiter != waiting) return DK_ERR_REQUEST_ID_TAKEN;
    entry.waiter = waiting;
    entry.asked.insert(peer_key(ip, port));
  }
  remember_asked(*handler, peer_key(ip, port));
  queue_send(*handler, ip, port, std::move(packet));
  return SUCCESS;
}

result sh_send_answer(dk_kind kind, uint32_t ip, uint16_t port, std::vector<uint8_t> packet) {
  dk_socket_handler* handler = handler_of(kind);
  if (handler == nullptr || handler->send_list.size() > dk_settings().socket_packet_max_num) return FAILURE;
  // Asked last, so a full send list uses up no budget. Unlike a query, an answer does not mark the
  // peer as asked.
  if (!handler->answers.take(peer_key(ip, port), packet.size())) return DK_ERR_ANSWER_HELD_BACK;
  queue_send(*handler, ip, port, std::move(packet));
  return SUCCESS;
}

bool sh_has_asked(dk_kind kind, uint32_t ip, uint16_t port) {
  const dk_socket_handler* handler = handler_of(kind);
  if (handler == nullptr) return false;
  const auto found = handler->asked.find(peer_key(ip, port));
  // The age is checked again because old entries are removed only when another query is
  // remembered, so on a quiet socket one may outlast its time.
  return found != handler->asked.end() && ka_monotonic_ms() - found->second <= ASKED_FOR_MS;
}

result sh_send_packet_by_domain(dk_kind kind, std::string_view host, uint16_t port,
                                std::vector<uint8_t> packet) {
  dk_socket_handler* handler = handler_of(kind);
  if (handler == nullptr) return FAILURE;
  ++handler->sent;
  // The callback shares the packet, so its bytes live until the name is resolved and the send is
  // over. SUCCESS below means only that the send was handed over; a failed lookup is not reported
  // or repeated.
  auto kept = std::make_shared<std::vector<uint8_t>>(std::move(packet));
  // The address that was asked is known once the name is resolved; the socket, and so the handler, outlive
  // the send.
  socket_proxy_sendto_by_domain(handler->socket, *kept, host, port,
                                [kept, handler](result code, ka_sockaddr peer) {
                                  if (code == SUCCESS)
                                    remember_asked(*handler, peer_key(peer.address, ka_ntohs(peer.port)));
                                });
  return SUCCESS;
}

dk_waiter* sh_get_resp_handler(dk_kind kind, uint32_t request_id, uint32_t ip, uint16_t port) {
  dk_socket_handler* handler = handler_of(kind);
  if (handler == nullptr) return nullptr;
  const auto found = handler->responses.find(request_id);
  // The id alone is not enough: the sender must be among those asked under it. The entry stays
  // after a match, so that the other nodes can answer too.
  if (found == handler->responses.end() || !found->second.asked.contains(peer_key(ip, port))) return nullptr;
  return found->second.waiter;
}

void sh_clear_resp_handler(dk_kind kind, const dk_waiter& waiter) {
  dk_socket_handler* handler = handler_of(kind);
  if (handler == nullptr) return;
  std::erase_if(handler->responses, [&waiter](const auto& entry) { return entry.second.waiter == &waiter; });
}

void sh_set_packet_observer(dk_kind kind, dk_packet_observer observer) {
  // Observers live outside the handlers, so one may be set before sh_create and outlasts the
  // socket; an empty function removes it.
  g_observers[kind_index(kind)] = std::move(observer);
}

uint64_t sh_sent_count(dk_kind kind) {
  const dk_socket_handler* handler = handler_of(kind);
  return handler != nullptr ? handler->sent : 0;
}

}  // namespace dravex
