// Where the service's servers are, and the keys that they take. These are values of a deployment: as shipped,
// every host is blank, and each key and the enrolment's seed are made afresh at the module's start, so that
// nothing sealed under them can be opened by anyone. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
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

inline constexpr size_t RSA_PUBLIC_KEY_LENGTH = 140;
inline constexpr uint32_t DEFAULT_HUB_MAX_RETRY = 3;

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

  // The enrolment's session key is derived from it.
  std::optional<uint32_t> enrolment_seed;
  uint32_t max_retry = DEFAULT_HUB_MAX_RETRY;
};

// A well-formed public key of a modulus that nobody can factor, since nobody chose its primes.
[[nodiscard]] rsa_public_key make_unopenable_rsa_public_key();

// Gives every key and the seed that the deployment left unset a value of its own.
void fill_unset_hub_secrets(res_query_setting& setting);

[[nodiscard]] res_query_setting& get_res_query_setting();

// The server that a kind connects to.
[[nodiscard]] const hub_server& hub_server_of(hub_server_kind kind);
[[nodiscard]] const rsa_public_key& hub_key_of(hub_server_kind kind);

}  // namespace dravex
