// The get-peers search of the DHT and the find-source search of KAD.
#include "services/dht/dk_searches.h"

#include <algorithm>

#include "platform/os/identity.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_protocol.h"

namespace dravex {
namespace {

// Builds two searches on find_node_handler, which does the node asking. The DHT search passes the
// peers of each reply with values to the download task, then announces to the node if it gave a
// token. The KAD search queues the nodes that answer with contacts and, on each tick, asks a batch
// of them for sources and publishes to them. Source answers come in through holder_, a second
// waiter, as they have a request id of their own.
constexpr uint64_t LARGEST_U32_SIZE = 4290048000;
constexpr std::string_view SIZE_TAG{"\x02", 1};
constexpr std::string_view SOURCE_TYPE_TAG{"\xFF", 1};
constexpr std::string_view SOURCE_PORT_TAG{"\xFD", 1};
constexpr uint8_t SMALL_FILE_SOURCE = 1;
constexpr uint8_t LARGE_FILE_SOURCE = 4;

// A key of another length gives zeros, not a cut or padded copy: 16 bytes asked for as 20 become
// 20 zero bytes.
template <size_t Length>
std::array<uint8_t, Length> fixed(const k_distance& key) {
  std::array<uint8_t, Length> bytes{};
  if (key.bytes().size() == Length) std::ranges::copy(key.bytes(), bytes.begin());
  return bytes;
}

}  // namespace

result get_peers_search::start(std::span<const uint8_t> info_hash, download_task& user) {
  DRAVEX_TRY(init(info_hash));
  user_ = &user;
  return SUCCESS;
}

void get_peers_search::stop() {
  uninit();
  user_ = nullptr;
}

void get_peers_search::add_address(uint32_t ip, uint16_t port) {
  if (status() == search_status::ASKING) return;
  add_node(ip, port, 0, {});
}

result get_peers_search::build_query(const node_to_ask& /*node*/, std::vector<uint8_t>& packet,
                                     uint32_t& request_id) {
  const std::string transaction = dht_new_transaction(request_id);
  return dht_build_get_peers(transaction, dht_own_id(), fixed<DHT_ID_LENGTH>(target()), packet);
}

void get_peers_search::on_dht_reply(uint32_t ip, uint16_t port, const dht_reply& reply) {
  // A node may name nearer nodes and peers in one reply: both count.
  handle_dht_nodes(ip, port, reply);
  if (!reply.values || user_ == nullptr) return;
  download_task& user = *user_;
  for (const std::string& entry : *reply.values) {
    // One string may pack several peers back to back. A length that is no whole multiple ends the
    // list, yet peers already read stay reported and the node is still recorded.
    if (entry.size() % DHT_PEER_INFO_LENGTH != 0) break;
    const std::span<const uint8_t> peers = bytes_of(entry);
    for (size_t at = 0; at < peers.size(); at += DHT_PEER_INFO_LENGTH) {
      const dht_peer_info peer = dht_read_peer_info(peers.subspan(at).first<DHT_PEER_INFO_LENGTH>());
      dht_res_nofity(user, peer.ip, peer.port);
    }
  }
  record_answer(ip, port);
  if (reply.token) announce(ip, port, *reply.token);
}

void get_peers_search::announce(uint32_t ip, uint16_t port, const std::string& token) {
  uint32_t request_id = 0;
  const std::string transaction = dht_new_transaction(request_id);
  std::vector<uint8_t> packet;
  if (dht_build_announce(transaction, dht_own_id(), fixed<DHT_ID_LENGTH>(target()),
                         sh_get_udp_port(dk_kind::DHT), token, packet) != SUCCESS) {
    return;
  }
  ignore_result(sh_send_packet(dk_kind::DHT, ip, port, std::move(packet)));
}

find_source_search::~find_source_search() {
  stop();
}

result find_source_search::start(std::span<const uint8_t> file_hash, download_task& user) {
  DRAVEX_TRY(init(file_hash));
  user_ = &user;
  sources_.clear();
  return SUCCESS;
}

void find_source_search::stop() {
  uninit();
  user_ = nullptr;
  sources_.clear();
  // The socket's table holds a bare pointer to holder_, which must go before the search does;
  // otherwise a late source answer would call into a destroyed object.
  sh_clear_resp_handler(dk_kind::KAD, holder_);
}

void find_source_search::tick() {
  update();
  if (status() != search_status::FINISHED) ask_for_sources();
}

void find_source_search::on_kad_contacts(uint32_t ip, uint16_t port, uint8_t flag,
                                         std::span<const kad_contact> contacts) {
  find_node_handler::on_kad_contacts(ip, port, flag, contacts);
  sources_.push_back({.ip = ip, .port = port, .version = flag});
}

void find_source_search::ask_for_sources() {
  if (sources_.empty()) return;
  clear_idle_ticks();
  const dk_setting& setting = dk_settings();
  const kad_id target = fixed<KAD_ID_LENGTH>(this->target());
  // Fixed before the loop, since entries asked are put back at the end: with 3 queued, each is
  // asked once in this tick; with 50 and a limit of 30, the other 20 come first next time.
  const size_t batch = std::min<size_t>(sources_.size(), setting.once_find_node_num);
  for (size_t done = 0; done < batch; ++done) {
    // A copy: the entry leaves the queue only after its query was accepted, so a refused send ends
    // the batch and leaves it in front, with no attempt counted.
    node_to_ask entry = sources_.front();
    std::vector<uint8_t> packet;
    if (kad_build_find_source(entry.version, target, file_size_, packet) != SUCCESS) return;
    if (sh_send_packet(dk_kind::KAD, entry.ip, entry.port, std::move(packet), &holder_,
                       kad_source_request_id(target)) != SUCCESS) {
      return;
    }
    sources_.pop_front();
    std::vector<uint8_t> publish;
    if (kad_build_publish_source(entry.version, target, kad_own_details().id,
                                 find_source_fill_announce_tag_list(file_size_), publish) == SUCCESS) {
      ignore_result(sh_send_packet(dk_kind::KAD, entry.ip, entry.port, std::move(publish)));
    }
    // With the default of 4, attempts 1, 2 and 3 put the node back and the fourth drops it.
    if (++entry.attempts < setting.find_node_retry_times) sources_.push_back(entry);
  }
}

// An answer ends the retries for this node; matching by address and port also removes repeats,
// queued when it answered more than once.
void find_source_search::source_holder::on_kad_source(uint32_t ip, uint16_t port, const kad_source& source) {
  std::erase_if(search_.sources_,
                [ip, port](const node_to_ask& node) { return node.ip == ip && node.port == port; });
  if (search_.user_ != nullptr) kad_res_nofity(*search_.user_, source.answer_id, source.tags);
}

emule_tag_list find_source_fill_announce_tag_list(uint64_t file_size) {
  emule_tag_list tags;
  tags.set_count_type(emule_count_type::ONE_BYTE);
  if (ka_is_in_nat(ka_get_local_ip())) return tags;
  // The limit lies below 2^32, so the cast loses nothing. A size of 4290048000 goes out as 32 bits
  // with type 1; one byte more takes 64 bits and type 4.
  const bool small = file_size <= LARGEST_U32_SIZE;
  ignore_result(tags.add(small ? emule_create_u32_tag(SIZE_TAG, static_cast<uint32_t>(file_size))
                               : emule_create_u64_tag(SIZE_TAG, file_size)));
  ignore_result(
      tags.add(emule_create_u8_tag(SOURCE_TYPE_TAG, small ? SMALL_FILE_SOURCE : LARGE_FILE_SOURCE)));
  ignore_result(tags.add(emule_create_u16_tag(SOURCE_PORT_TAG, 0)));
  return tags;
}

}  // namespace dravex
