// The eMule module's start and stop, and the local peer that hellos and logins describe.
#include "emule/emule_module.h"

#include "platform/os/random.h"

namespace dravex {
namespace {

// These two positions in the user hash carry the client's kind. emule_get_user_id writes them and
// emule_get_user_id_type reads them, so they must change together.
constexpr size_t KIND_BYTE = 5;
constexpr size_t MARK_BYTE = 14;

// Peers read these names and values as they stand.
constexpr std::string_view NICK = "[CHN]tovrik";
constexpr std::string_view VERSION_TEXT = "RezoDO 090304";
constexpr uint32_t HELLO_VERSION = 60;
constexpr uint32_t FEATURES = 0xC000;
constexpr uint32_t MISC_OPTIONS = 0x24024201;
constexpr uint32_t COMPATIBLE = 16;

emule_local_peer& local_peer() {
  static emule_local_peer peer;
  return peer;
}

}  // namespace

emule_settings& emule_get_settings() {
  // One record for the whole process: a change made through the reference is seen at the next
  // lookup of a server.
  static emule_settings settings;
  return settings;
}

bool emule_designate_server(ka_sockaddr& address) {
  const std::optional<ka_sockaddr>& designated = emule_get_settings().designated_server;
  if (designated) address = *designated;
  return designated.has_value();
}

result emule_init_modular() {
  return SUCCESS;
}

void emule_uninit_modular() {}

emule_local_peer& emule_get_local_peer() {
  return local_peer();
}

// Resets what a server assigned and rebuilds the tags, but leaves both ports alone. The UDP port
// is copied into a tag here, so it must be set beforehand; a later change shows only after another
// call.
result emule_init_local_peer() {
  emule_local_peer& peer = local_peer();
  peer.client_id = 0;
  peer.user_hash = emule_get_user_id();
  peer.server_ip = 0;
  peer.server_port = 0;
  // Emptied first, so that a second call does not add every tag twice.
  peer.tags = {};
  for (emule_tag tag :
       {emule_create_str_tag("\x01", NICK), emule_create_u32_tag("\x11", HELLO_VERSION),
        emule_create_str_tag("U", VERSION_TEXT), emule_create_u32_tag("\xFB", FEATURES),
        emule_create_u32_tag("\xF9", peer.udp_port), emule_create_u32_tag("\xFA", MISC_OPTIONS),
        emule_create_u32_tag("\xFE", COMPATIBLE)}) {
    DRAVEX_TRY(peer.tags.add(std::move(tag)));
  }
  return SUCCESS;
}

void emule_uninit_local_peer() {
  local_peer().tags.clear();
}

md4_digest emule_get_user_id() {
  md4_digest hash{};
  for (uint8_t& byte : hash) byte = static_cast<uint8_t>(ka_rand());
  // Written after the random fill, which would otherwise overwrite the marks. The other 14 bytes
  // stay random.
  hash[KIND_BYTE] = 14;
  hash[MARK_BYTE] = 'o';
  return hash;
}

// Both bytes must match: 14 with 'o' is this client's kind, while 14 with 'n' is OTHER.
emule_user_kind emule_get_user_id_type(const md4_digest& user_hash) {
  const uint8_t kind = user_hash[KIND_BYTE];
  const uint8_t mark = user_hash[MARK_BYTE];
  if (kind == 'M' && mark == 'L') return emule_user_kind::MARKED_ML;
  if (kind == 14 && mark == 'o') return emule_user_kind::THIS_KIND;
  if (kind == 13 && mark == 'n') return emule_user_kind::MARKED_13N;
  return emule_user_kind::OTHER;
}

}  // namespace dravex
