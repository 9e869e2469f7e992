// Where the service's servers are, and the keys that they take. These are values of a deployment: as shipped,
// every host is blank and no key is set. Core thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dravex {

enum class hub_server_kind : uint32_t {
  SERVER_HUB = 0,
  PEER_HUB = 1,
  PARTNER_CDN = 2,
  TRACKER = 3,
  BT_HUB = 4,
  EMULE_HUB = 5,
  CDN_MANAGER = 9,
  VIP_HUB = 10,
};

struct hub_server {
  std::string host = " ";
  uint16_t port = 80;
  bool use_rsa = true;
};

// A PKCS#1 RSAPublicKey of 1024 bits in DER form; empty when it is not set.
using rsa_public_key = std::vector<uint8_t>;

struct res_query_setting {
  hub_server server_hub;
  hub_server peer_hub;
  hub_server partner_cdn;
  hub_server tracker;
  hub_server bt_hub;
  hub_server cdn_manager{.use_rsa = false};
  hub_server vip_hub;
  hub_server emule_hub;

  rsa_public_key server_hub_key;  // the BitTorrent and eMule hubs share it
  rsa_public_key peer_hub_key;
  rsa_public_key vip_hub_key;
  rsa_public_key tracker_key;
  rsa_public_key partner_cdn_key;
};

[[nodiscard]] res_query_setting& get_res_query_setting();

// The server that a kind connects to.
[[nodiscard]] const hub_server& hub_server_of(hub_server_kind kind);
[[nodiscard]] const rsa_public_key& hub_key_of(hub_server_kind kind);

}  // namespace dravex
