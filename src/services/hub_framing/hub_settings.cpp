// The service servers' hosts and keys, and the keys made afresh where a deployment sets none.
#include "services/hub_framing/hub_settings.h"

#include <array>
#include <random>

#include "platform/codecs/byte_buffer.h"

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

// SEQUENCE { INTEGER modulus, INTEGER 65537 } with the lengths of a 1024-bit modulus.
constexpr std::array<uint8_t, 3> DER_SEQUENCE{0x30, 0x81, 0x89};
constexpr std::array<uint8_t, 4> DER_MODULUS{0x02, 0x81, 0x81, 0x00};
constexpr std::array<uint8_t, 5> DER_EXPONENT{0x02, 0x03, 0x01, 0x00, 0x01};
constexpr size_t MODULUS_BYTES = 128;

void fill_key(rsa_public_key& key) {
  if (key.empty()) key = make_unopenable_rsa_public_key();
}

}  // namespace

rsa_public_key make_unopenable_rsa_public_key() {
  std::random_device source;
  std::array<uint8_t, MODULUS_BYTES> modulus{};
  for (uint8_t& byte : modulus) byte = static_cast<uint8_t>(source());
  modulus.front() |= 0x80;  // all 1024 bits
  modulus.back() |= 0x01;   // Montgomery arithmetic needs an odd modulus

  byte_writer der;
  der.bytes(DER_SEQUENCE).bytes(DER_MODULUS).bytes(modulus).bytes(DER_EXPONENT);
  return der.take();
}

void fill_unset_hub_secrets(res_query_setting& setting) {
  for (rsa_public_key* key : {&setting.server_hub_key, &setting.peer_hub_key, &setting.vip_hub_key,
                              &setting.tracker_key, &setting.partner_cdn_key}) {
    fill_key(*key);
  }
  if (!setting.enrolment_seed) setting.enrolment_seed = static_cast<uint32_t>(std::random_device{}());
}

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
