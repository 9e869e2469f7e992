// The messages that the two node networks receive, and the answers and nodes that they bring.
#include "services/dht/dk_protocol.h"

#include <algorithm>
#include <bit>

#include "platform/os/identity.h"
#include "services/dht/dk_socket.h"
#include "services/dht/routing_table.h"

namespace dravex {
namespace {

constexpr uint32_t FIRST_TRANSACTION = 10000000;
constexpr uint32_t FIRST_TOKEN = 10000;
constexpr size_t TOKEN_LENGTH = 10;
constexpr uint32_t KAD_MAX_CONTACTS = 20;
constexpr uint8_t CONTACT_COUNT_BITS = 0x1F;
// The fixed address and port that turn a KAD target into the request id of a search's answers.
constexpr uint32_t NODE_ANSWER_MARK = 16;
constexpr uint32_t SOURCE_ANSWER_MARK = 1024;
constexpr uint8_t KAD2_NODE_ANSWER_FLAG = 2;

struct protocol_counters {
  uint32_t transaction = FIRST_TRANSACTION;
  uint32_t token = FIRST_TOKEN;
  result last = SUCCESS;
};

protocol_counters g_counters;

template <size_t Length>
std::array<uint8_t, Length> own_id_of(dk_kind kind) {
  std::array<uint8_t, Length> id{};
  const k_distance* own = rt_get_local_id(kind);
  if (own != nullptr && own->bytes().size() == Length) std::ranges::copy(own->bytes(), id.begin());
  return id;
}

result dht_answer(uint32_t ip, uint16_t port, const dht_query& query) {
  std::vector<uint8_t> packet;
  if (query.method == dht_method::PING || query.method == dht_method::ANNOUNCE_PEER) {
    DRAVEX_TRY(dht_build_id_reply(query.transaction, dht_own_id(), packet));
  } else {
    std::vector<uint8_t> nodes;
    for (const k_node* node :
         rt_get_nearest_nodes(dk_kind::DHT, query.key, dk_kind_settings(dk_kind::DHT).nearest_node_max_num)) {
      dht_append_node_info(nodes, node->id.bytes(), node->ip, node->port);
    }
    std::optional<std::string> token;
    if (query.method == dht_method::GET_PEERS) token = dht_new_token();
    DRAVEX_TRY(dht_build_nodes_reply(query.transaction, dht_own_id(), nodes, token, packet));
  }
  return sh_send_answer(dk_kind::DHT, ip, port, std::move(packet));
}

// A query's source address may be forged: its sender is answered, and enters the table only by answering
// a ping of ours.
result dht_on_query(uint32_t ip, uint16_t port, const dht_query& query) {
  const result answered = dht_answer(ip, port, query);
  if (answered == SUCCESS) ignore_result(rt_prove_node(dk_kind::DHT, ip, port, 0));
  return answered;
}

// Only an answer from an address that we asked shows that a node receives there.
result dht_on_response(uint32_t ip, uint16_t port, const dht_reply& reply) {
  if (dk_waiter* waiter = sh_get_resp_handler(dk_kind::DHT, reply.request_id, ip, port)) {
    waiter->on_dht_reply(ip, port, reply);
  }
  if (!sh_has_asked(dk_kind::DHT, ip, port)) return SUCCESS;
  return rt_add_rout_node(dk_kind::DHT, make_k_node(reply.sender, ip, port));
}

result kad_add_asked_node(uint32_t ip, uint16_t port, const kad_contact& contact) {
  if (!sh_has_asked(dk_kind::KAD, ip, port)) return SUCCESS;
  return rt_add_rout_node(dk_kind::KAD, make_k_node(contact.id, ip, port, contact.tcp_port, contact.version));
}

// The contacts of an answer that nobody asked for teach nothing; those of an answer from a node asked are
// taken as that node names them, as KAD nodes take each other's contacts.
void kad_learn_contacts(uint32_t ip, uint16_t port, std::span<const kad_contact> contacts) {
  if (!sh_has_asked(dk_kind::KAD, ip, port)) return;
  for (const kad_contact& contact : contacts) {
    ignore_result(rt_ping_node(dk_kind::KAD, contact.ip, contact.udp_port, contact.version, false));
    ignore_result(rt_add_rout_node(dk_kind::KAD, make_k_node(contact.id, contact.ip, contact.udp_port,
                                                             contact.tcp_port, contact.version)));
  }
}

result kad_answer(uint32_t ip, uint16_t port, result built, std::vector<uint8_t> packet) {
  DRAVEX_TRY(built);
  return sh_send_answer(dk_kind::KAD, ip, port, std::move(packet));
}

result kad_on_query_find_node(uint32_t ip, uint16_t port, const kad_message& message) {
  const uint32_t count = message.count & CONTACT_COUNT_BITS;
  if (count == 0 || count > KAD_MAX_CONTACTS) return DK_ERR_INVALID_PACKET;
  const k_distance* own = rt_get_local_id(dk_kind::KAD);
  if (own == nullptr || own->bytes().size() != KAD_ID_LENGTH) return DK_ERR_INVALID_SEARCH_TYPE;
  if (!std::ranges::equal(own->bytes(), message.receiver)) return DK_ERR_INVALID_PACKET;
  std::vector<kad_contact> contacts;
  for (const k_node* node : rt_get_nearest_nodes(dk_kind::KAD, message.target, count)) {
    kad_contact contact{
        .ip = node->ip, .udp_port = node->port, .tcp_port = node->tcp_port, .version = node->version};
    std::ranges::copy(node->id.bytes(), contact.id.begin());
    contacts.push_back(contact);
  }
  std::vector<uint8_t> packet;
  const result built = kad_build_node_answer(message.target, contacts, packet);
  return kad_answer(ip, port, built, std::move(packet));
}

result kad_on_query(uint32_t ip, uint16_t port, const kad_message& message) {
  std::vector<uint8_t> packet;
  switch (message.opcode) {
    case kad_opcode::BOOTSTRAP_REQ: return rt_prove_node(dk_kind::KAD, ip, port, message.sender.version);
    case kad_opcode::HELLO_REQ: {
      // As for the second version: the sender enters only by answering a hello of ours.
      ignore_result(rt_prove_node(dk_kind::KAD, ip, port, message.sender.version));
      const result built =
          kad_build_hello_answer(kad_own_details(), kad_opcode::HELLO_RES, kad_detail_form::V1, packet);
      return kad_answer(ip, port, built, std::move(packet));
    }
    case kad_opcode::HELLO2_REQ: {
      ignore_result(rt_prove_node(dk_kind::KAD, ip, port, message.sender.version));
      const result built =
          kad_build_hello_answer(kad_own_details(), kad_opcode::HELLO2_RES, kad_detail_form::V2, packet);
      return kad_answer(ip, port, built, std::move(packet));
    }
    case kad_opcode::NODE_REQ:
    case kad_opcode::NODE2_REQ: return kad_on_query_find_node(ip, port, message);
    default: return SUCCESS;
  }
}

result kad_on_response(uint32_t ip, uint16_t port, const kad_message& message) {
  switch (message.opcode) {
    case kad_opcode::BOOTSTRAP_RES: kad_learn_contacts(ip, port, message.contacts); return SUCCESS;
    case kad_opcode::BOOTSTRAP2_RES:
      ignore_result(kad_add_asked_node(ip, port, message.sender));
      kad_learn_contacts(ip, port, message.contacts);
      return SUCCESS;
    case kad_opcode::HELLO_RES:
    case kad_opcode::HELLO2_RES: return kad_add_asked_node(ip, port, message.sender);
    case kad_opcode::NODE_RES:
    case kad_opcode::NODE2_RES: {
      if (dk_waiter* waiter =
              sh_get_resp_handler(dk_kind::KAD, kad_node_request_id(message.target), ip, port)) {
        const uint8_t flag = message.opcode == kad_opcode::NODE2_RES ? KAD2_NODE_ANSWER_FLAG : 0;
        waiter->on_kad_contacts(ip, port, flag, message.contacts);
      }
      kad_learn_contacts(ip, port, message.contacts);
      return SUCCESS;
    }
    case kad_opcode::SEARCH_RES:
    case kad_opcode::SEARCH2_RES: {
      dk_waiter* holder = sh_get_resp_handler(dk_kind::KAD, kad_source_request_id(message.target), ip, port);
      if (holder == nullptr) return SUCCESS;
      for (const kad_source& source : message.sources) holder->on_kad_source(ip, port, source);
      return SUCCESS;
    }
    default: return SUCCESS;
  }
}

}  // namespace

std::string dht_new_transaction(uint32_t& request_id) {
  request_id = ++g_counters.transaction;
  return std::to_string(request_id);
}

std::string dht_new_token() {
  std::string token = std::to_string(g_counters.token++);
  token.resize(TOKEN_LENGTH, '\0');
  return token;
}

dht_id dht_own_id() {
  return own_id_of<DHT_ID_LENGTH>(dk_kind::DHT);
}

kad_self kad_own_details() {
  return {.id = own_id_of<KAD_ID_LENGTH>(dk_kind::KAD),
          .ip = ka_get_local_ip(),
          .udp_port = sh_get_udp_port(dk_kind::KAD),
          .tcp_port = dk_settings().kad_tcp_port};
}

uint32_t kad_node_request_id(const kad_id& target) {
  return dk_calc_key(NODE_ANSWER_MARK, NODE_ANSWER_MARK, target);
}

uint32_t kad_source_request_id(const kad_id& target) {
  return dk_calc_key(SOURCE_ANSWER_MARK, SOURCE_ANSWER_MARK, target);
}

void dht_recv_handle_recv_packet(uint32_t ip, uint16_t port, std::span<const uint8_t> datagram) {
  dht_message message;
  g_counters.last = read_dht_message(datagram, message);
  if (g_counters.last != SUCCESS) return;
  if (message.kind == dht_message_kind::QUERY) g_counters.last = dht_on_query(ip, port, message.query);
  if (message.kind == dht_message_kind::REPLY) g_counters.last = dht_on_response(ip, port, message.reply);
}

void kad_recv_handle_recv_packet(uint32_t ip, uint16_t port, std::span<const uint8_t> datagram) {
  kad_message message;
  kad_direction direction = kad_direction::IGNORED;
  g_counters.last = read_kad_message(datagram, message, direction);
  if (g_counters.last != SUCCESS) return;
  if (direction == kad_direction::REQUEST) g_counters.last = kad_on_query(ip, port, message);
  if (direction == kad_direction::ANSWER) g_counters.last = kad_on_response(ip, port, message);
}

result dk_last_receive_result() {
  return g_counters.last;
}

}  // namespace dravex
