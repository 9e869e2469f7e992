// The builders and readers of DHT messages.
#include "services/dht/dht_message.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "formats/bencode.h"
#include "platform/bytes.h"

namespace dravex {
namespace {

bencode_object text(std::string_view value) {
  return {std::string{value}};
}

bencode_object text(std::span<const uint8_t> value) {
  return {std::string{text_of(value)}};
}

result encode(const bencode_dictionary& message, std::vector<uint8_t>& packet) {
  byte_writer out{DHT_MAX_PACKET};
  DRAVEX_TRY(bc_to_str(bencode_object{message}, out));
  packet = out.take();
  return SUCCESS;
}

result build_query(std::string_view method, std::string_view transaction, bencode_dictionary arguments,
                   std::vector<uint8_t>& packet) {
  return encode(
      {{"t", text(transaction)}, {"y", text("q")}, {"q", text(method)}, {"a", {std::move(arguments)}}},
      packet);
}

result build_reply(std::string_view transaction, bencode_dictionary reply, std::vector<uint8_t>& packet) {
  return encode({{"t", text(transaction)}, {"y", text("r")}, {"r", {std::move(reply)}}}, packet);
}

// A string of a fixed length, or nothing.
std::optional<dht_id> read_id(const bencode_object& dictionary, std::string_view key) {
  const std::string* value = bc_dict_get<std::string>(dictionary, key);
  if (value == nullptr || value->size() != DHT_ID_LENGTH) return std::nullopt;
  dht_id id{};
  std::ranges::copy(bytes_of(*value), id.begin());
  return id;
}

bool is_bounded_text(const std::string* value, size_t longest) {
  return value != nullptr && !value->empty() && value->size() <= longest;
}

std::optional<dht_method> method_of(std::string_view name) {
  if (name == "ping") return dht_method::PING;
  if (name == "find_node") return dht_method::FIND_NODE;
  if (name == "get_peers") return dht_method::GET_PEERS;
  if (name == "announce_peer") return dht_method::ANNOUNCE_PEER;
  return std::nullopt;
}

result read_query(const bencode_object& root, dht_query& query) {
  const std::string* name = bc_dict_get<std::string>(root, "q");
  if (name == nullptr) return FAILURE;
  const std::optional<dht_method> method = method_of(*name);
  if (!method) return DK_ERR_UNKNOWN_METHOD;
  query.method = *method;
  const std::string* transaction = bc_dict_get<std::string>(root, "t");
  const bencode_object* arguments = bc_dict_get_value(root, "a");
  if (!is_bounded_text(transaction, DHT_MAX_TRANSACTION) || arguments == nullptr)
    return DK_ERR_INVALID_PACKET;
  query.transaction = *transaction;
  const std::optional<dht_id> sender = read_id(*arguments, "id");
  if (!sender) return DK_ERR_INVALID_PACKET;
  query.sender = *sender;
  if (query.method == dht_method::PING) return SUCCESS;
  const std::optional<dht_id> key =
      read_id(*arguments, query.method == dht_method::FIND_NODE ? "target" : "info_hash");
  if (!key) return DK_ERR_INVALID_PACKET;
  query.key = *key;
  if (query.method != dht_method::ANNOUNCE_PEER) return SUCCESS;
  const std::string* token = bc_dict_get<std::string>(*arguments, "token");
  const uint64_t* port = bc_dict_get<uint64_t>(*arguments, "port");
  if (!is_bounded_text(token, DHT_MAX_TOKEN)) return DK_ERR_INVALID_PACKET;
  query.token = *token;
  query.port = port != nullptr ? *port : 0;
  return SUCCESS;
}

// Our transactions are decimal numbers; a peer may also have turned one into an integer.
std::optional<uint32_t> read_request_id(const bencode_object& root) {
  if (const uint64_t* number = bc_dict_get<uint64_t>(root, "t")) {
    if (*number > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*number);
  }
  const std::string* digits = bc_dict_get<std::string>(root, "t");
  if (!is_bounded_text(digits, DHT_MAX_TRANSACTION)) return std::nullopt;
  uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), id);
  if (error != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
  return id;
}

result read_reply(const bencode_object& root, dht_reply& reply) {
  const std::optional<uint32_t> request_id = read_request_id(root);
  const bencode_object* values = bc_dict_get_value(root, "r");
  if (!request_id || values == nullptr || bc_dict_get<bencode_dictionary>(root, "r") == nullptr)
    return DK_ERR_INVALID_PACKET;
  reply.request_id = *request_id;
  const std::optional<dht_id> sender = read_id(*values, "id");
  if (!sender) return DK_ERR_INVALID_PACKET;
  reply.sender = *sender;
  if (const bencode_object* nodes = bc_dict_get_value(*values, "nodes")) {
    const auto* compact = std::get_if<std::string>(&nodes->value);
    if (compact == nullptr || compact->size() % DHT_NODE_INFO_LENGTH != 0) return DK_ERR_INVALID_PACKET;
    reply.nodes = *compact;
  }
  if (const bencode_object* token = bc_dict_get_value(*values, "token")) {
    const auto* given = std::get_if<std::string>(&token->value);
    if (!is_bounded_text(given, DHT_MAX_TOKEN)) return DK_ERR_INVALID_PACKET;
    reply.token = *given;
  }
  const bencode_list* peers = bc_dict_get<bencode_list>(*values, "values");
  if (peers == nullptr) peers = bc_dict_get<bencode_list>(*values, "value");
  if (peers != nullptr) {
    reply.values.emplace();
    for (const bencode_object& entry : *peers) {
      if (const auto* peer = std::get_if<std::string>(&entry.value)) reply.values->push_back(*peer);
    }
  }
  return SUCCESS;
}

}  // namespace

result read_dht_message(std::span<const uint8_t> datagram, dht_message& message) {
  bencode_object root;
  size_t used = 0;
  DRAVEX_TRY(bc_parser_str(text_of(datagram), root, used));
  if (!std::holds_alternative<bencode_dictionary>(root.value)) return FAILURE;
  const bencode_object* kind = bc_dict_get_value(root, "y");
  if (kind == nullptr) return DK_ERR_INVALID_PACKET;
  const auto* letter = std::get_if<std::string>(&kind->value);
  if (letter == nullptr) return FAILURE;
  message = {};
  if (*letter == "q") {
    message.kind = dht_message_kind::QUERY;
    return read_query(root, message.query);
  }
  if (*letter == "r") {
    message.kind = dht_message_kind::REPLY;
    return read_reply(root, message.reply);
  }
  return SUCCESS;
}

result dht_build_ping(std::string_view transaction, const dht_id& own, std::vector<uint8_t>& packet) {
  return build_query("ping", transaction, {{"id", text(own)}}, packet);
}

result dht_build_find_node(std::string_view transaction, const dht_id& own, const dht_id& target,
                           std::vector<uint8_t>& packet) {
  return build_query("find_node", transaction, {{"id", text(own)}, {"target", text(target)}}, packet);
}

result dht_build_get_peers(std::string_view transaction, const dht_id& own, const dht_id& info_hash,
                           std::vector<uint8_t>& packet) {
  return build_query("get_peers", transaction, {{"id", text(own)}, {"info_hash", text(info_hash)}}, packet);
}

result dht_build_announce(std::string_view transaction, const dht_id& own, const dht_id& info_hash,
                          uint16_t port, std::string_view token, std::vector<uint8_t>& packet) {
  return build_query("announce_peer", transaction,
                     {{"id", text(own)},
                      {"info_hash", text(info_hash)},
                      {"port", bencode_object{uint64_t{port}}},
                      {"token", text(token)}},
                     packet);
}

result dht_build_id_reply(std::string_view transaction, const dht_id& own, std::vector<uint8_t>& packet) {
  return build_reply(transaction, {{"id", text(own)}}, packet);
}

result dht_build_nodes_reply(std::string_view transaction, const dht_id& own, std::span<const uint8_t> nodes,
                             const std::optional<std::string>& token, std::vector<uint8_t>& packet) {
  bencode_dictionary reply{{"id", text(own)}, {"nodes", text(nodes)}};
  if (token) reply.emplace("token", text(*token));
  return build_reply(transaction, std::move(reply), packet);
}

void dht_append_node_info(std::vector<uint8_t>& nodes, std::span<const uint8_t> id, uint32_t ip,
                          uint16_t port) {
  byte_writer out;
  out.bytes(id).bytes(std::bit_cast<std::array<uint8_t, sizeof ip>>(ip)).be16(port);
  nodes.insert(nodes.end(), out.written().begin(), out.written().end());
}

dht_peer_info dht_read_peer_info(std::span<const uint8_t, DHT_PEER_INFO_LENGTH> entry) {
  byte_reader in{entry};
  const auto address = in.array<sizeof(uint32_t)>();
  return {.ip = std::bit_cast<uint32_t>(address), .port = in.be16()};
}

}  // namespace dravex
