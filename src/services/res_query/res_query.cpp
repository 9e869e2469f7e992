#include "services/res_query/res_query.h"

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

namespace dravex {
namespace {

constexpr uint32_t ENROLLSP1_CONSTANT = 64472286;
constexpr uint32_t NO_VALUE = 0xFFFFFFFF;
constexpr uint8_t PEER_RES_REPLY = 60;
constexpr uint8_t TRACKER_RES_REPLY = 236;
constexpr auto PEER_HUB_SOURCE = static_cast<resource_from>(1);

struct res_query_module {
  add_server_handler add_server;
  add_peer_handler add_peer;
  add_node_peer_handler add_bt_peer;
  add_node_peer_handler add_dht_peer;
  add_node_peer_handler add_kad_peer;
  uint32_t server_hub_sequence = 0;  // the enrolment shares it with the server query
};

res_query_module g_res_query;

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

result res_query_handle_reply(hub_server_kind kind, download_task& owner, std::span<const uint8_t> reply) {
  const bool wide_header = kind == hub_server_kind::SERVER_HUB || kind == hub_server_kind::BT_HUB;
  byte_reader in{reply};
  const std::optional<hub_cmd_header> header =
      read_hub_cmd_header(in, wide_header ? hub_form::HUB : hub_form::PEER_HUB);
  if (!header) return FAILURE;
  const std::span<const uint8_t> body = reply.last(in.remaining());
  if (!wide_header && header->command_id == PEER_RES_REPLY) {
    peer_res_reply peers;
    const result code = read_peer_res_reply(body, peers);
    if (kind == hub_server_kind::VIP_HUB)
      hsc_set_vip_peer_count(owner, static_cast<uint32_t>(peers.peers.size()));
    add_peers(owner, peers.peers, peers.gcid, peers.file_size, source_of(kind));
    return code;
  }
  if (!wide_header && header->command_id == TRACKER_RES_REPLY) {
    tracker_res_reply peers;
    const result code = read_tracker_res_reply(body, peers);
    add_peers(owner, peers.peers, {}, UINT64_MAX, source_of(kind));
    return code;
  }
  return FAILURE;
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

result res_query_register_add_bt_res_handler(add_node_peer_handler handler) {
  g_res_query.add_bt_peer = std::move(handler);
  return SUCCESS;
}

result res_query_register_dht_res_handler(add_node_peer_handler handler) {
  g_res_query.add_dht_peer = handler;
  dht_register_res_handler(std::move(handler));
  return SUCCESS;
}

result res_query_register_kad_res_handler(add_node_peer_handler handler) {
  g_res_query.add_kad_peer = std::move(handler);
  return SUCCESS;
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

result res_query_bt_tracker(download_task& /*owner*/, const query_callback& /*callback*/,
                            std::string_view /*announce_url*/, const content_id& /*info_hash*/) {
  return SUCCESS;
}

result res_query_dht(download_task& /*owner*/, const content_id& /*info_hash*/) {
  return SUCCESS;
}

result res_query_kad(download_task& /*owner*/, std::span<const uint8_t, 16> /*file_hash*/,
                     uint64_t /*file_size*/) {
  return SUCCESS;
}

result res_query_cancel(download_task& /*owner*/, uint32_t /*query_kind*/) {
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
