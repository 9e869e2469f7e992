// The messages of the BitTorrent DHT: one bencoded dictionary in one datagram. The reader checks the type and
// length of every field that the engine acts on, so that a handler never sees a malformed value. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t DHT_ID_LENGTH = 20;
inline constexpr size_t DHT_NODE_INFO_LENGTH = 26;  // identifier, address, big-endian port
inline constexpr size_t DHT_PEER_INFO_LENGTH = 6;   // address, big-endian port
inline constexpr size_t DHT_MAX_PACKET = 1024;
inline constexpr size_t DHT_MAX_TRANSACTION = 32;
inline constexpr size_t DHT_MAX_TOKEN = 64;

using dht_id = std::array<uint8_t, DHT_ID_LENGTH>;

enum class dht_method { PING, FIND_NODE, GET_PEERS, ANNOUNCE_PEER };

struct dht_query {
  dht_method method = dht_method::PING;
  std::string transaction;
  dht_id sender{};
  dht_id key{};  // the target of find_node, the info hash of get_peers and announce_peer
  std::string token;
  uint64_t port = 0;
};

struct dht_reply {
  uint32_t request_id = 0;
  dht_id sender{};
  std::optional<std::string> nodes;  // a whole number of entries
  std::optional<std::vector<std::string>> values;
  std::optional<std::string> token;
};

enum class dht_message_kind { QUERY, REPLY, IGNORED };

struct dht_message {
  dht_message_kind kind = dht_message_kind::IGNORED;
  dht_query query;
  dht_reply reply;
};

// The bencode layer's code for a datagram that is no value; FAILURE for one that is no dictionary, or whose
// "y" or "q" is no string; DK_ERR_UNKNOWN_METHOD for a query of another method; DK_ERR_INVALID_PACKET for a
// field of the wrong type or length. Errors ("y" = "e") and other kinds are IGNORED.
result read_dht_message(std::span<const uint8_t> datagram, dht_message& message);

// Each answers BUFFER_OVERFLOW for a message over DHT_MAX_PACKET bytes.
result dht_build_ping(std::string_view transaction, const dht_id& own, std::vector<uint8_t>& packet);
result dht_build_find_node(std::string_view transaction, const dht_id& own, const dht_id& target,
                           std::vector<uint8_t>& packet);
result dht_build_get_peers(std::string_view transaction, const dht_id& own, const dht_id& info_hash,
                           std::vector<uint8_t>& packet);
result dht_build_announce(std::string_view transaction, const dht_id& own, const dht_id& info_hash,
                          uint16_t port, std::string_view token, std::vector<uint8_t>& packet);
result dht_build_id_reply(std::string_view transaction, const dht_id& own, std::vector<uint8_t>& packet);
// A find_node reply, or with a token a get_peers reply.
result dht_build_nodes_reply(std::string_view transaction, const dht_id& own, std::span<const uint8_t> nodes,
                             const std::optional<std::string>& token, std::vector<uint8_t>& packet);

// One entry of "nodes".
void dht_append_node_info(std::vector<uint8_t>& nodes, std::span<const uint8_t> id, uint32_t ip,
                          uint16_t port);

struct dht_peer_info {
  uint32_t ip;    // network order
  uint16_t port;  // host order
};
[[nodiscard]] dht_peer_info dht_read_peer_info(std::span<const uint8_t, DHT_PEER_INFO_LENGTH> entry);

}  // namespace dravex
