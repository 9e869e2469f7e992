// The node-network module: for the DHT and for KAD a manager that owns the socket, the routing table and the
// queries of its kind, driven by one repeating timer. A manager comes with the first query of its kind and
// goes after a minute of ticks without one. Torrent tasks register their queries only once connect managers
// may take peers, so as shipped no socket is bound and no node file is touched. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "formats/emule_tag.h"
#include "platform/os/address.h"
#include "platform/result.h"
#include "services/dht/dk_setting.h"
#include "services/dht/kad_packet.h"

namespace dravex {

struct download_task;

using dht_res_handler = std::function<void(download_task& user, uint32_t ip, uint16_t port)>;
using kad_res_handler =
    std::function<void(download_task& user, const kad_id& answer_id, const emule_tag_list& tags)>;

// Opens no socket, reads no file and starts no timer.
result dk_init_module();
// Runs when the loop's reactors stand still, and so writes the last node files on this thread.
void dk_uninit_module();

void dht_register_res_handler(dht_res_handler handler);
void kad_register_res_handler(kad_res_handler handler);
void dht_res_nofity(download_task& user, uint32_t ip, uint16_t port);
void kad_res_nofity(download_task& user, const kad_id& answer_id, const emule_tag_list& tags);

// A search for the key: a 20-byte info hash or a 16-byte eMule file hash. DK_ERR_QUERY_EXISTS when a query of
// the kind has the user or the key; the manager's failure when none could be made.
result dk_register_qeury(std::span<const uint8_t> target, download_task& user, uint64_t file_size,
                         dk_kind kind);
result dk_unregister_qeury(const download_task& user, dk_kind kind);

// Contacts that the user's DHT query asks, and that the routing table pings.
result dht_add_routing_nodes(const download_task& user, std::span<const ka_sockaddr> nodes);
result kad_add_routing_node(uint32_t ip, uint16_t port, uint8_t version);

result dk_manager_create(dk_kind kind);
void dk_manager_destroy(dk_kind kind);
[[nodiscard]] bool dk_manager_exists(dk_kind kind);
// One tick, as the manager's timer runs it.
void dk_manager_time_out(dk_kind kind);
[[nodiscard]] size_t dk_query_count(dk_kind kind);

}  // namespace dravex
