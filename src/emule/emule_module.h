// The frame of the eMule module: its fixed switches, and the description of the local peer that every hello
// and login carries. The network itself is not started, so nothing sets the local peer up. Core thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/emule_tag.h"
#include "platform/codecs/md4.h"
#include "platform/os/address.h"

namespace dravex {

// What the module would do once its network runs.
inline constexpr bool EMULE_ENABLE_P2SP = true;
inline constexpr bool EMULE_ENABLE_SERVER = true;
inline constexpr bool EMULE_ENABLE_OBFUSCATION = false;
inline constexpr bool EMULE_ENABLE_COMPRESS = true;
inline constexpr bool EMULE_ENABLE_SOURCE_EXCHANGE = true;
inline constexpr bool EMULE_ENABLE_KAD = true;
inline constexpr bool EMULE_ENABLE_PEER_ID_TAG = false;

struct emule_local_peer {
  uint32_t client_id = 0;  // until a server gives one
  md4_digest user_hash{};
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  uint32_t server_ip = 0;
  uint16_t server_port = 0;
  emule_tag_list tags;
};

struct emule_settings {
  // The one index server that a deployment may name in place of the list; none as shipped.
  std::optional<ka_sockaddr> designated_server;
};

[[nodiscard]] emule_settings& emule_get_settings();
// Whether a server is designated; `address` is left alone when none is.
[[nodiscard]] bool emule_designate_server(ka_sockaddr& address);

// The network is not started: both answer SUCCESS and do nothing.
result emule_init_modular();
void emule_uninit_modular();

[[nodiscard]] emule_local_peer& emule_get_local_peer();

// A new user hash and the tags of the hello, with the UDP port as it stands.
result emule_init_local_peer();
void emule_uninit_local_peer();

// A fresh hash for each start, marked as this client's kind.
[[nodiscard]] md4_digest emule_get_user_id();

enum class emule_user_kind : uint32_t { THIS_KIND = 0, MARKED_ML = 10, MARKED_13N = 52, OTHER = 54 };
[[nodiscard]] emule_user_kind emule_get_user_id_type(const md4_digest& user_hash);

}  // namespace dravex
