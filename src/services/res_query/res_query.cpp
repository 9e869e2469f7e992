// The query entries of the resource-query module, and the sources taken from the replies.
#include "services/res_query/res_query.h"

#include "core/connect_manager/settings.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "platform/os/identity.h"
#include "services/dht/dk_manager.h"
#include "services/high_speed_channel/hsc.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/service_identity.h"
#include "services/res_query/bt_tracker.h"
#include "services/res_query/hub_device.h"
#include "services/res_query/hub_replies.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"

namespace dravex {
namespace {

constexpr uint32_t ENROLLSP1_CONSTANT = 64472286;
constexpr uint32_t NO_VALUE = 0xFFFFFFFF;
constexpr uint32_t PEER_ANSWER_VALUE = 600;  // what the peer services' owners are told besides the result
constexpr auto PEER_HUB_SOURCE = static_cast<resource_from>(1);

struct res_query_module {
  add_server_handler add_server;
  add_peer_handler add_peer;
  add_node_peer_handler add_bt_peer;
  std::function<download_task*(uint32_t)> find_task;
  uint32_t server_hub_sequence = 0;  // the enrolment shares it with the server query
  uint32_t peer_sequence = 0;
  uint32_t tracker_sequence = 0;
  uint32_t bt_info_sequence = 0;
};

res_query_module g_res_query;

download_task* task_of(uint32_t task_id) {
  return g_res_query.find_task ? g_res_query.find_task(task_id) : nullptr;
}

// A query that this engine's blank servers could never answer: it is taken and left pending.
result accept_query() {
  [[maybe_unused]] const res_query_setting& setting = get_res_query_setting();
  return SUCCESS;
}

resource_from source_of(hub_server_kind kind) {
  switch (kind) {
    case hub_server_kind::PARTNER_CDN: return resource_from::partner_cdn;
    case hub_server_kind::VIP_HUB: return resource_from::high_speed_channel;
    case hub_server_kind::TRACKER: return resource_from::unspecified;
    default: return PEER_HUB_SOURCE;
  }
}

void add_peers(download_task& owner, const std::vector<hub_peer>& peers, const content_id& gcid,
               uint64_t file_size, resource_from source) {
  if (!g_res_query.add_peer) return;
  for (const hub_peer& peer : peers) {
    g_res_query.add_peer(owner, {.peer_id = std::string{peer.peer_id},
                                 .content_id = gcid,
                                 .file_size = file_size,
                                 .capability = static_cast<uint8_t>(peer.capability),
                                 .address = peer.address,
                                 .tcp_port = peer.tcp_port,
                                 .udp_port = peer.udp_port.value_or(0),
                                 .from = source});
  }
}

}  // namespace

namespace {

void tell(const hub_answer_callback& callback, download_task& owner, const hub_answer& answer) {
  if (callback) callback(owner, answer);
}

result on_peer_reply(hub_server_kind kind, download_task& owner, std::span<const uint8_t> body,
                     const hub_answer_callback& callback) {
  peer_res_reply peers;
  const result code = read_peer_res_reply(body, peers);
  if (kind == hub_server_kind::VIP_HUB)
    hsc_set_vip_peer_count(owner, static_cast<uint32_t>(peers.peers.size()));
  add_peers(owner, peers.peers, peers.gcid, peers.file_size, source_of(kind));
  tell(callback, owner,
       {.outcome = code == SUCCESS ? SUCCESS : FAILURE,
        .result_byte = peers.result,
        .tracker_value = PEER_ANSWER_VALUE});
  return code;
}

result on_tracker_reply(hub_server_kind kind, download_task& owner, std::span<const uint8_t> body,
                        const hub_answer_callback& callback) {
  tracker_res_reply peers;
  const result code = read_tracker_res_reply(body, peers);
  add_peers(owner, peers.peers, {}, UINT64_MAX, source_of(kind));
  tell(callback, owner,
       {.outcome = code == SUCCESS ? SUCCESS : FAILURE,
        .result_byte = peers.result,
        .tracker_value = peers.tracker_value});
  return code;
}

result on_server_reply(download_task& owner, std::span<const uint8_t> body,
                       const hub_answer_callback& callback) {
  server_res_reply reply;
  const result code = read_server_res_reply(body, reply);
  if (g_res_query.add_server) {
    for (const hub_server_entry& server : reply.servers)
      g_res_query.add_server(
          owner, {.url = server.url, .referrer = server.referrer, .from = resource_from::unspecified});
  }
  if (code != SUCCESS) {
    tell(callback, owner, {.outcome = FAILURE});
  } else {
    tell(callback, owner, {.result_byte = static_cast<uint8_t>(reply.found ? 0 : 1), .server = &reply});
  }
  return code;
}

result on_bt_info_reply(download_task& owner, std::span<const uint8_t> body,
                        const hub_answer_callback& callback) {
  bt_info_reply reply;
  const result code = read_bt_info_reply(body, reply);
  if (code != SUCCESS) {
    tell(callback, owner, {.outcome = HUB_REPLY_TOO_LARGE});
  } else {
    tell(callback, owner, {.result_byte = static_cast<uint8_t>(reply.found), .bt_info = &reply});
  }
  return code;
}

result on_cdn_reply(download_task& owner, std::span<const uint8_t> text,
                    const hub_answer_callback& callback) {
  for (const cdn_server& server : read_cdn_servers(text_of(text))) tell(callback, owner, {.cdn = server});
  tell(callback, owner, {.last = true});
  return SUCCESS;
}

}  // namespace

result res_query_handle_reply(hub_server_kind kind, download_task& owner, std::span<const uint8_t> reply,
                              const hub_answer_callback& callback) {
  if (kind == hub_server_kind::CDN_MANAGER) return on_cdn_reply(owner, reply, callback);
  if (kind == hub_server_kind::EMULE_HUB) {
    tell(callback, owner, {.emule_reply = reply});
    return SUCCESS;
  }
  const bool wide_header = kind == hub_server_kind::SERVER_HUB || kind == hub_server_kind::BT_HUB;
  byte_reader in{reply};
  const std::optional<hub_cmd_header> header =
      read_hub_cmd_header(in, wide_header ? hub_form::HUB : hub_form::PEER_HUB);
  result code = FAILURE;
  if (header) {
    const std::span<const uint8_t> body = reply.last(in.remaining());
    const uint16_t id = header->command_id;
    if (!wide_header && id == PEER_RES_REPLY) return on_peer_reply(kind, owner, body, callback);
    if (!wide_header && id == TRACKER_RES_REPLY) return on_tracker_reply(kind, owner, body, callback);
    if (wide_header && id == SERVER_RES_REPLY) return on_server_reply(owner, body, callback);
    if (wide_header && id == BT_INFO_REPLY) return on_bt_info_reply(owner, body, callback);
    if (wide_header && id == ENROLLSP1_REPLY) code = read_enrollsp1_reply(body);
  }
  if (code != SUCCESS) tell(callback, owner, {.outcome = FAILURE});
  return code;
}

namespace {

hub_asker asker_of(const std::string& peer_id) {
  return {.peer_id = std::string_view{peer_id}.substr(0, PEER_ID_LENGTH),
          .local_address = ka_get_local_ip(),
          .tcp_port = ptl_get_local_tcp_port()};
}

// The plain command of the kind's query, and the sequence number that its reply must carry.
std::optional<std::pair<std::vector<uint8_t>, uint32_t>> plain_query(hub_server_kind kind,
                                                                     const hub_query& query,
                                                                     const hub_asker& asker) {
  auto made = [](uint32_t& counter, auto build, const hub_query& asked, const hub_asker& who) {
    const uint32_t sequence = counter++;
    return std::optional{std::pair{build(sequence, asked, who), sequence}};
  };
  switch (kind) {
    case hub_server_kind::SERVER_HUB:
      return made(g_res_query.server_hub_sequence, build_query_server_res_cmd, query, asker);
    case hub_server_kind::PEER_HUB:
    case hub_server_kind::PARTNER_CDN:
    case hub_server_kind::VIP_HUB:
      return made(g_res_query.peer_sequence, build_query_peer_res_cmd, query, asker);
    case hub_server_kind::TRACKER:
      return made(g_res_query.tracker_sequence, build_query_tracker_res_cmd, query, asker);
    case hub_server_kind::BT_HUB:
      return made(g_res_query.bt_info_sequence, build_query_bt_info_cmd, query, asker);
    default: return std::nullopt;
  }
}

uint16_t command_id_of(hub_server_kind kind) {
  switch (kind) {
    case hub_server_kind::SERVER_HUB: return SERVER_RES_COMMAND;
    case hub_server_kind::TRACKER: return TRACKER_RES_COMMAND;
    case hub_server_kind::BT_HUB: return BT_INFO_COMMAND;
    default: return PEER_RES_COMMAND;
  }
}

// What the device hands back goes to the owner, if the owner is still there.
hub_reply_callback answer_to(hub_server_kind kind, uint32_t owner_id, hub_answer_callback callback) {
  return [kind, owner_id, callback = std::move(callback)](result outcome, std::span<const uint8_t> reply) {
    download_task* owner = task_of(owner_id);
    if (!owner) return;
    if (outcome != SUCCESS) {
      hub_answer failed{.outcome = outcome};
      if (kind == hub_server_kind::CDN_MANAGER) failed.last = true;
      return tell(callback, *owner, failed);
    }
    ignore_result(res_query_handle_reply(kind, *owner, reply, callback));
  };
}

}  // namespace

void res_query_register_task_lookup(std::function<download_task*(uint32_t task_id)> lookup) {
  g_res_query.find_task = std::move(lookup);
}

result res_query_send_hub_query(hub_server_kind kind, download_task& owner, const hub_query& query,
                                hub_answer_callback callback) {
  hub_command command{.owner = owner.id, .on_reply = answer_to(kind, owner.id, std::move(callback))};
  if (kind == hub_server_kind::CDN_MANAGER) {
    const std::string request = build_query_cdn_manager_info_cmd(query.gcid, hub_server_of(kind).host);
    command.bytes.assign(request.begin(), request.end());
    res_query_commit_cmd(kind, std::move(command));
    return SUCCESS;
  }
  std::string peer_id;
  ignore_result(get_peerid(peer_id));  // a placeholder serves a machine without a hardware address
  auto plain = plain_query(kind, query, asker_of(peer_id));
  if (!plain) return INVALID_ARGUMENT;
  hub_request request;
  DRAVEX_TRY(build_hub_request(kind, std::move(plain->first), 0, request));
  command.bytes = std::move(request.bytes);
  command.session_number = request.session_number;
  command.sequence = plain->second;
  command.command_id = command_id_of(kind);
  res_query_commit_cmd(kind, std::move(command));
  return SUCCESS;
}

void res_query_commit_request_impl(hub_server_kind kind, std::vector<uint8_t> command, download_task& owner,
                                   hub_answer_callback callback) {
  byte_reader in{command};
  in.skip(sizeof(uint32_t));
  const uint32_t sequence = in.le32();
  res_query_commit_cmd(kind, {.bytes = std::move(command),
                              .sequence = sequence,
                              .owner = owner.id,
                              .on_reply = answer_to(kind, owner.id, std::move(callback))});
}

result build_enrollsp1_request(hub_request& request) {
  std::string peer_id;
  ignore_result(get_peerid(peer_id));  // a placeholder serves a machine without a hardware address
  const std::string address = ka_inet_ntoa(ka_get_local_ip());

  byte_writer body;
  hub_string(body, std::string_view{peer_id}.substr(0, PEER_ID_LENGTH));
  hub_string(body, address);
  body.le32(PRODUCT_FLAG);
  hub_string(body, std::string_view{"\0", 1});
  body.le32(NO_VALUE).le32(NO_VALUE).le32(0).le32(0);
  body.le32(0).le32(ENROLLSP1_CONSTANT).le32(0).le32(0);
  hub_string(body, PARTNER_ID);
  body.le32(0);

  const std::vector<uint8_t> command = build_hub_command(
      {.form = hub_form::HUB, .sequence = g_res_query.server_hub_sequence++, .command_id = ENROLLSP1_COMMAND},
      body.written());
  return build_hub_request(hub_server_kind::SERVER_HUB, command, ENROLMENT_KEY_ID, request,
                           get_res_query_setting().enrolment_seed);
}

result init_res_query_module() {
  fill_unset_hub_secrets(get_res_query_setting());
  init_hub_devices();
  init_bt_tracker();
  DRAVEX_TRY(dk_init_module());
  hub_request enrolment;
  DRAVEX_TRY(build_enrollsp1_request(enrolment));
  // The enrolment goes to the server hub without an owner, and the engine sends no telemetry: it ends here.
  return SUCCESS;
}

void uninit_res_query_module() {
  dk_uninit_module();
  uninit_hub_devices();
  uninit_bt_tracker();
  g_res_query = {};
}

void res_query_update_hub() {
  hub_devices_check_stalls();
}

result res_query_register_add_resource_handler(add_server_handler add_server, add_peer_handler add_peer) {
  g_res_query.add_server = std::move(add_server);
  g_res_query.add_peer = std::move(add_peer);
  return SUCCESS;
}

// The tracker client keeps owners by id: a peer for a task that has gone meanwhile is dropped.
result res_query_register_add_bt_res_handler(add_node_peer_handler handler) {
  g_res_query.add_bt_peer = std::move(handler);
  bt_tracker_register_peer_handler([](uint32_t owner_id, uint32_t address, uint16_t port) {
    download_task* owner = task_of(owner_id);
    if (owner && g_res_query.add_bt_peer) g_res_query.add_bt_peer(*owner, address, port);
  });
  return SUCCESS;
}

// Only to a task that is still listed: a search names its task by reference.
result res_query_register_dht_res_handler(add_node_peer_handler handler) {
  if (!handler) {
    dht_register_res_handler({});
    return SUCCESS;
  }
  dht_register_res_handler(
      [handler = std::move(handler)](download_task& user, uint32_t address, uint16_t port) {
        if (task_of(user.id) == &user) handler(user, address, port);
      });
  return SUCCESS;
}

result res_query_register_kad_res_handler(kad_res_handler handler) {
  kad_register_res_handler(std::move(handler));
  return SUCCESS;
}

bool res_query_reaches_out() {
  return !cm_setting().is_only_using_origin_server;
}

result res_query_shub_by_cid(download_task& /*owner*/, const query_callback& /*callback*/,
                             const hub_query& /*query*/) {
  return accept_query();
}

result res_query_shub_by_url(download_task& /*owner*/, const query_callback& /*callback*/,
                             const hub_query& /*query*/) {
  return accept_query();
}

result res_query_phub(download_task& /*owner*/, const query_callback& /*callback*/,
                      const hub_query& /*query*/) {
  return accept_query();
}

result res_query_partner_cdn(download_task& /*owner*/, const query_callback& /*callback*/,
                             const hub_query& /*query*/) {
  return accept_query();
}

result res_query_tracker(download_task& /*owner*/, const query_callback& /*callback*/,
                         const hub_query& /*query*/) {
  return accept_query();
}

result res_query_vip_hub(download_task& /*owner*/, const query_callback& /*callback*/,
                         const hub_query& /*query*/) {
  return accept_query();
}

result res_query_bt_info(download_task& /*owner*/, const query_callback& /*callback*/,
                         const hub_query& /*query*/) {
  return accept_query();
}

result res_query_cdn_manager(download_task& /*owner*/, const query_callback& /*callback*/,
                             const content_id& /*gcid*/) {
  return SUCCESS;
}

result res_query_bt_tracker(download_task& owner, const query_callback& callback,
                            std::string_view announce_url, const content_id& info_hash) {
  if (!res_query_reaches_out()) return SUCCESS;
  if (!callback) return FAILURE;
  return res_query_bt_tracker_impl(
      owner.id,
      [callback](uint32_t owner_id, result outcome) {
        if (download_task* asking = task_of(owner_id)) callback(*asking, outcome);
      },
      announce_url, info_hash);
}

// The search holds the task until res_query_cancel ends it.
result res_query_dht(download_task& owner, const content_id& info_hash) {
  if (!res_query_reaches_out()) return SUCCESS;
  return dk_register_qeury(info_hash, owner, 0, dk_kind::DHT);
}

result res_query_kad(download_task& /*owner*/, std::span<const uint8_t, 16> /*file_hash*/,
                     uint64_t /*file_size*/) {
  return SUCCESS;
}

// The hub kinds forget the owner's commands; 6 is a torrent's tracker query, 7 its DHT search. An eMule
// task ends its KAD search (8) itself.
result res_query_cancel(download_task& owner, uint32_t query_kind) {
  constexpr uint32_t TRACKER_QUERY = 6;
  constexpr uint32_t DHT_QUERY = 7;
  switch (query_kind) {
    case static_cast<uint32_t>(hub_server_kind::SERVER_HUB):
    case static_cast<uint32_t>(hub_server_kind::PEER_HUB):
    case static_cast<uint32_t>(hub_server_kind::PARTNER_CDN):
    case static_cast<uint32_t>(hub_server_kind::TRACKER):
    case static_cast<uint32_t>(hub_server_kind::BT_HUB):
    case static_cast<uint32_t>(hub_server_kind::EMULE_HUB):
    case static_cast<uint32_t>(hub_server_kind::CDN_MANAGER):
    case static_cast<uint32_t>(hub_server_kind::VIP_HUB):
      ignore_result(res_query_remove_cmd(static_cast<hub_server_kind>(query_kind), owner.id));
      break;
    case TRACKER_QUERY: bt_tracker_cancel_query(owner.id); break;
    case DHT_QUERY: ignore_result(dk_unregister_qeury(owner, dk_kind::DHT)); break;
    default: break;
  }
  return SUCCESS;
}

result res_query_commit_request(hub_server_kind /*kind*/, std::vector<uint8_t> command,
                                const query_callback& /*callback*/, download_task* /*owner*/) {
  command.clear();
  return SUCCESS;
}

bool res_query_bt_tracker_exist(const download_task& owner) {
  return bt_tracker_exist(owner.id);
}

result res_query_add_dht_nodes(std::span<const ka_sockaddr> /*nodes*/) {
  return SUCCESS;
}

// No KAD query runs in this engine, so no routing table takes the contact: DK_ERR_NO_ROUTING_TABLE.
result res_query_add_kad_node(uint32_t address, uint16_t port, uint8_t version) {
  return kad_add_routing_node(address, port, version);
}

}  // namespace dravex
