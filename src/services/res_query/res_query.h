// The engine's front for finding more sources of a file: the hubs, the tracker server, the CDN manager, the
// VIP hub, the BitTorrent hub and trackers, and the node networks. Its servers are settings that hold a
// blank host as shipped, so every hub entry accepts its call, answers SUCCESS and never calls back; the
// module's start still builds the enrolment, which it then drops. The tracker and DHT entries ask only once
// connect managers may take more than the origin (`is_only_using_origin_server` cleared), which the shipped
// settings never allow. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/connect_manager/kinds.h"
#include "core/download_task/download_task.h"
#include "platform/codecs/content_id.h"
#include "platform/os/address.h"
#include "platform/result.h"
#include "services/dht/dk_manager.h"
#include "services/hub_framing/hub_request.h"
#include "services/hub_framing/hub_settings.h"
#include "services/res_query/hub_commands.h"
#include "services/res_query/hub_replies.h"
#include "services/res_query/res_query_module.h"

namespace dravex {

inline constexpr uint32_t ENROLMENT_KEY_ID = 10000;

// Where found sources go. The query's owner is the task.
using add_server_handler = std::function<void(download_task& owner, const server_source& server)>;
using add_peer_handler = std::function<void(download_task& owner, const peer_source& peer)>;
using add_node_peer_handler = std::function<void(download_task& owner, uint32_t address, uint16_t port)>;

// Answers a query: SUCCESS or the reason that it failed.
using query_callback = std::function<void(download_task& owner, result outcome)>;

// What a hub said to one query, valid for the length of the call. Each reply reads into its own part; the CDN
// manager answers once for each
// server that it names and then once more with `last`.
struct hub_answer {
  result outcome = SUCCESS;
  uint8_t result_byte = 0;  // the hub's own: for the server and BitTorrent hubs, whether it found the file
  const server_res_reply* server = nullptr;
  const bt_info_reply* bt_info = nullptr;
  uint32_t tracker_value = 0;
  std::optional<cdn_server> cdn;
  bool last = false;
  std::span<const uint8_t> emule_reply;  // whole, header included
};
using hub_answer_callback = std::function<void(download_task& owner, const hub_answer& answer)>;

// Every second, from the task manager.
void res_query_update_hub();

result res_query_register_add_resource_handler(add_server_handler add_server, add_peer_handler add_peer);
result res_query_register_add_bt_res_handler(add_node_peer_handler handler);
result res_query_register_dht_res_handler(add_node_peer_handler handler);
result res_query_register_kad_res_handler(kad_res_handler handler);

// Whether the tracker and DHT entries ask at all: not while connect managers admit the origin alone.
[[nodiscard]] bool res_query_reaches_out();

result res_query_shub_by_cid(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_shub_by_url(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_phub(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_partner_cdn(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_tracker(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_vip_hub(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_bt_info(download_task& owner, const query_callback& callback, const hub_query& query);
result res_query_cdn_manager(download_task& owner, const query_callback& callback, const content_id& gcid);
result res_query_bt_tracker(download_task& owner, const query_callback& callback,
                            std::string_view announce_url, const content_id& info_hash);
result res_query_dht(download_task& owner, const content_id& info_hash);
result res_query_kad(download_task& owner, std::span<const uint8_t, 16> file_hash, uint64_t file_size);

// Any kind, also those of a task's tracker and node-network searches.
result res_query_cancel(download_task& owner, uint32_t query_kind);

// A command that another module built; it is dropped unsent.
result res_query_commit_request(hub_server_kind kind, std::vector<uint8_t> command,
                                const query_callback& callback, download_task* owner);

// Whether a tracker query of the owner runs or waits.
[[nodiscard]] bool res_query_bt_tracker_exist(const download_task& owner);

// Contacts for the node networks' routing tables.
result res_query_add_dht_nodes(std::span<const ka_sockaddr> nodes);
result res_query_add_kad_node(uint32_t address, uint16_t port, uint8_t version);

// Commands keep the owner's id, so that a task may go while its query runs; this finds it again.
void res_query_register_task_lookup(std::function<download_task*(uint32_t task_id)> lookup);

// A query as it goes once its kind's server is set: built, queued on the kind's device, and answered once
// through `callback`, with the sources that the reply names handed to the registered functions first.
// The shipped entries above never call it. INVALID_ARGUMENT for a kind that takes no such query.
result res_query_send_hub_query(hub_server_kind kind, download_task& owner, const hub_query& query,
                                hub_answer_callback callback);

// The queueing form of res_query_commit_request: a command built by another module, carried like the rest.
void res_query_commit_request_impl(hub_server_kind kind, std::vector<uint8_t> command, download_task& owner,
                                   hub_answer_callback callback);

// A deciphered reply of a hub to the owner's query, its header included: its sources go to the registered
// handlers and its values to the callback, if any. FAILURE for a reply that this engine does not read; the
// reader's code for one that is malformed, whose sources before the fault are kept.
result res_query_handle_reply(hub_server_kind kind, download_task& owner, std::span<const uint8_t> reply,
                              const hub_answer_callback& callback = {});

// The enrolment that the module's start makes: command 1005 to the server hub, framed as its settings ask.
result build_enrollsp1_request(hub_request& request);

}  // namespace dravex
