#include "services/hub_framing/hub_settings.h"

namespace dravex {
namespace {

res_query_setting g_res_query_setting;
const rsa_public_key NO_KEY;

struct hub_entry {
  const hub_server& server;
  const rsa_public_key& key;
};

hub_entry entry_of(hub_server_kind kind) {
  const res_query_setting& setting = g_res_query_setting;
  switch (kind) {
    case hub_server_kind::SERVER_HUB: return {setting.server_hub, setting.server_hub_key};
    case hub_server_kind::PEER_HUB: return {setting.peer_hub, setting.peer_hub_key};
    case hub_server_kind::PARTNER_CDN: return {setting.partner_cdn, setting.partner_cdn_key};
    case hub_server_kind::TRACKER: return {setting.tracker, setting.tracker_key};
    case hub_server_kind::BT_HUB: return {setting.bt_hub, setting.server_hub_key};
    case hub_server_kind::EMULE_HUB: return {setting.emule_hub, setting.server_hub_key};
    case hub_server_kind::VIP_HUB: return {setting.vip_hub, setting.vip_hub_key};
    case hub_server_kind::CDN_MANAGER: break;
  }
  return {setting.cdn_manager, NO_KEY};
}

}  // namespace

res_query_setting& get_res_query_setting() {
  return g_res_query_setting;
}

const hub_server& hub_server_of(hub_server_kind kind) {
  return entry_of(kind).server;
}

const rsa_public_key& hub_key_of(hub_server_kind kind) {
  return entry_of(kind).key;
}

}  // namespace dravex
