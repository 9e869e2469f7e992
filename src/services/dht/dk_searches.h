// The searches of the queries: get-peers for a BitTorrent info hash, which hands every peer it finds to the
// DHT handler and announces us to the nodes that have peers, and find-source for an eMule file hash, which
// asks the nodes that answered for sources and publishes us as one. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "services/dht/find_node.h"

namespace dravex {

struct download_task;

class get_peers_search : public find_node_handler {
 public:
  get_peers_search() : find_node_handler{dk_kind::DHT, GET_PEERS_SEARCH_TYPE} {}

  result start(std::span<const uint8_t> info_hash, download_task& user);
  void stop();
  // An address to ask, taken only before the search asks its own nodes.
  void add_address(uint32_t ip, uint16_t port);

  void on_dht_reply(uint32_t ip, uint16_t port, const dht_reply& reply) override;

 protected:
  result build_query(const node_to_ask& node, std::vector<uint8_t>& packet, uint32_t& request_id) override;

 private:
  void announce(uint32_t ip, uint16_t port, const std::string& token);

  download_task* user_ = nullptr;
};

class find_source_search : public find_node_handler {
 public:
  find_source_search() : find_node_handler{dk_kind::KAD, FIND_SOURCE_SEARCH_TYPE} {}
  ~find_source_search() override;

  result start(std::span<const uint8_t> file_hash, download_task& user);
  void stop();
  void tick();
  void set_file_size(uint64_t size) { file_size_ = size; }
  [[nodiscard]] size_t source_list_size() const { return sources_.size(); }

  void on_kad_contacts(uint32_t ip, uint16_t port, uint8_t flag,
                       std::span<const kad_contact> contacts) override;

 private:
  // Waits for the search answers, under a request id of their own.
  class source_holder : public dk_waiter {
   public:
    explicit source_holder(find_source_search& search) : search_{search} {}
    void on_kad_source(uint32_t ip, uint16_t port, const kad_source& source) override;

   private:
    find_source_search& search_;
  };

  void ask_for_sources();

  source_holder holder_{*this};
  std::deque<node_to_ask> sources_;
  uint64_t file_size_ = 0;
  download_task* user_ = nullptr;
};

// What a KAD source publish says of the file: nothing from behind a private address.
[[nodiscard]] emule_tag_list find_source_fill_announce_tag_list(uint64_t file_size);

}  // namespace dravex
