// What the core can do with each kind of resource and pipe. The module of a kind registers its two rows when
// it starts. The sources of a kind without a row are refused with NOT_IMPLEMENT. Core thread only.
//
// Filled by: transfer/http_data_pipe/http_module.cpp, transfer/ftp_data_pipe/ftp_data_pipe.cpp,
// transfer/p2p_data_pipe/p2p_module.cpp, bittorrent/bt_peer_pipe.cpp, emule/emule_task.cpp (the servers a
// host adds) and emule/emule_peer_pipe.cpp. See docs/pipes.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/resource.h"

namespace dravex {

// Empty texts are absent ones.
struct server_source {
  std::string_view url;
  std::string_view referrer;
  std::string_view cookie;  // as the host gave it, beginning with COOKIE_PREFIX
  bool is_origin = false;
  resource_from from = resource_from::unspecified;
};

// Each kind reads the fields that its network knows.
struct peer_source {
  std::string peer_id;
  std::array<uint8_t, 20> content_id{};  // the group content id, or a torrent's info hash
  uint64_t file_size = 0;
  uint8_t capability = 0;
  uint32_t address = 0;  // or an eMule client id
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  uint8_t level = 0;
  resource_from from = resource_from::unspecified;
  uint32_t server_address = 0;  // of the eMule server that knows the peer
  uint16_t server_port = 0;
};

enum class connect_type {
  none = 0,
  same_nat = 1,
  tcp = 3,
  udt = 5,
  punch_hole = 7,
  udp_broker = 9,
  tcp_broker = 11,
};

// A kind fills one of the first two, and create_pipe. The rest may stay null.
struct resource_kind {
  // The connect manager then sets the head's `from` and `level`.
  result (*create_server)(const server_source& server, resource_ptr& created) = nullptr;
  result (*create_peer)(const peer_source& peer, resource_ptr& created) = nullptr;
  result (*create_pipe)(resource& source, pipe_ptr& created) = nullptr;

  // A connection that is made does not show that the source will deliver, so its failures keep adding up.
  bool keeps_failures_when_connected = false;

  // Servers.
  bool (*is_support_range)(const resource& source) = nullptr;  // may it have several pipes at once?
  std::optional<std::string> (*get_file_name)(resource& source) = nullptr;  // never a made-up one
  bool (*get_gzip)(const resource& source) = nullptr;

  // Peers. Both resources are of this kind.
  connect_type (*get_connect_type)(uint8_t capability) = nullptr;
  bool (*is_peer_res_equal)(const resource& a, const resource& b) = nullptr;
  void (*copy_lack_info)(resource& to, const resource& from) = nullptr;
};

// A kind fills the first four.
struct pipe_kind {
  // Starts to connect. The pipe has its interface by then, and is closed when this fails.
  result (*open)(data_pipe& pipe) = nullptr;

  // From here on the kind owns the pipe, and destroys it at once or when its pending operations have ended.
  // Its resource may be gone as soon as this returns. A connect manager never closes a pipe from inside one
  // of that pipe's own calls.
  void (*close)(std::unique_ptr<data_pipe> pipe) = nullptr;

  // The range is in the pipe's own space. With `restart` a peer pipe first cancels what it has requested.
  // May be called from inside the pipe's pi_notify_dispatch_data_finish.
  result (*change_ranges)(data_pipe& pipe, range units, bool restart) = nullptr;

  uint32_t (*get_speed)(data_pipe& pipe) = nullptr;  // bytes per second

  // Peers.
  bool (*is_ever_unchoke)(const data_pipe& pipe) = nullptr;  // null: it counts as unchoked before
  void (*notify_have_piece)(data_pipe& pipe, uint32_t piece) = nullptr;
  void (*update_can_download_range)(data_pipe& pipe) = nullptr;
  bool has_standard_level = false;  // its peers have no levels, and a choked one is given the standard
  bool cancels_at_once = false;     // it is told to drop a needless range before it gets a new one
};

// The rows stay for the life of the process, so that a late close still finds its kind.
void register_resource_kind(resource_type type, const resource_kind& row);
void register_pipe_kind(pipe_type type, const pipe_kind& row);

[[nodiscard]] const resource_kind& kind_of(resource_type type);
[[nodiscard]] const pipe_kind& kind_of(pipe_type type);

}  // namespace dravex
