// A search that walks a node network towards a target: it asks nodes for nearer nodes, learns those they name
// and asks them in turn, until nothing new arrives. The routing table fills itself with plain searches; the
// get-peers and find-source searches of the queries build on it. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "services/dht/dk_socket.h"
#include "services/dht/k_distance.h"

namespace dravex {

struct node_to_ask {
  uint32_t ip = 0;  // network order
  uint16_t port = 0;
  uint32_t attempts = 0;
  std::optional<kad_id> id;  // KAD only
  uint8_t version = 0;       // KAD only
  bool by_hello = false;     // KAD: pinged by a hello, which every node answers, not by a bootstrap request
};

enum class search_status : uint32_t { SEEDING = 0, ASKING = 1, FINISHED = 2 };

inline constexpr uint8_t ROUTING_SEARCH_TYPE = 0;
inline constexpr uint8_t GET_PEERS_SEARCH_TYPE = 9;
inline constexpr uint8_t FIND_SOURCE_SEARCH_TYPE = 4;

class find_node_handler : public dk_waiter {
 public:
  find_node_handler(dk_kind kind, uint8_t search_type) : kind_{kind}, search_type_{search_type} {}
  ~find_node_handler() override;

  // An empty target is set later.
  result init(std::span<const uint8_t> target);
  void set_target(const k_distance& target) { target_ = target; }
  void update();
  // Ends the search and forgets what it learnt; nothing when it has ended.
  void uninit();

  [[nodiscard]] search_status status() const { return status_; }
  [[nodiscard]] const k_distance& target() const { return target_; }
  [[nodiscard]] dk_kind kind() const { return kind_; }
  [[nodiscard]] size_t known_count() const { return known_.size(); }
  [[nodiscard]] size_t waiting_count() const { return to_ask_.size(); }
  [[nodiscard]] uint32_t answers() const { return answers_; }

  // A node to ask. A search asks each address and port once, whatever identifiers answers give it: an
  // answer that names one address many times must not make us send to it many times.
  void add_node(uint32_t ip, uint16_t port, uint8_t version, std::span<const uint8_t> id);
  // A node that an answer named: it is asked unless it lies farther than the best once enough have answered.
  void learn_node(uint32_t ip, uint16_t port, uint8_t version, std::span<const uint8_t> id);
  // Every node to ask at this address is done with, and counts as an answer.
  void record_answer(uint32_t ip, uint16_t port);
  void clear_idle_ticks() { idle_ticks_ = 0; }

  void on_dht_reply(uint32_t ip, uint16_t port, const dht_reply& reply) override;
  void on_kad_contacts(uint32_t ip, uint16_t port, uint8_t flag,
                       std::span<const kad_contact> contacts) override;

 protected:
  virtual result build_query(const node_to_ask& node, std::vector<uint8_t>& packet, uint32_t& request_id);
  void handle_dht_nodes(uint32_t ip, uint16_t port, const dht_reply& reply);

 private:
  void seed_from_routing_table();
  void find();
  void forget_progress();

  dk_kind kind_;
  uint8_t search_type_;
  k_distance target_;
  std::deque<node_to_ask> to_ask_;
  std::unordered_set<uint64_t> known_;  // address and port
  std::optional<k_distance> reference_;
  std::optional<k_distance> window_;
  uint32_t improvements_ = 0;
  search_status status_ = search_status::FINISHED;
  uint32_t answers_ = 0;
  uint32_t idle_ticks_ = 0;
};

}  // namespace dravex
