// A BitTorrent peer and the pipe that downloads padded units of one task from it over TCP, and serves its
// block requests from verified pieces. In metadata mode (a pipe whose interface is a magnet's) it fetches a
// torrent's metadata instead, through the magnet hooks below. Core thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "bittorrent/bt_layout.h"
#include "bittorrent/bt_wire_messages.h"
#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/kinds.h"
#include "core/data_manager/data_buffer.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/speed_calculator.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

struct bt_task;

struct bt_peer_resource : resource {
  bt_peer_resource() : resource{resource_type::bt} {}
  uint32_t address = 0;  // network byte order, as it goes into the socket address
  uint16_t port = 0;     // host byte order
};

// One padded unit whose blocks are requested. Blocks land in the buffer at their place in the unit.
struct bt_unit_fetch {
  uint32_t unit = 0;
  bt_range bytes;
  data_buffer buffer;
  std::vector<bt_block> waiting;  // requested and not yet received
};

struct bt_data_pipe : data_pipe {
  explicit bt_data_pipe(bt_peer_resource& peer) : data_pipe{pipe_type::bt, peer} {}

  proxy_socket socket;
  std::vector<uint8_t> inbound;  // received and not yet taken as messages
  bool handshaken = false;
  bool metadata_mode = false;
  std::array<uint8_t, 8> peer_reserved{};
  bt_peer_id peer_id{};
  std::vector<bool> peer_pieces;

  uint32_t last_send_ms = 0;
  uint32_t last_receive_ms = 0;
  scoped_timer pipe_timer;
  scoped_timer buffer_timer;
  bool ever_unchoked = false;
  bool unchoke_pending = false;
  bool interested_sent = false;

  std::deque<bt_unit_fetch> fetching;  // the units of download_range, in order
  std::deque<bt_block> uploads;        // the peer's requests, waiting to be served
  // Held by the reads of its requests, which end without a call once it goes.
  std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
  speed_calculator received;
};

// How a magnet task's metadata download uses a pipe in metadata mode. Slots left empty answer
// NOT_IMPLEMENT, which fails the pipe.
struct bt_magnet_hooks {
  // Once the peer's handshake is accepted: the place to send the extension handshake.
  result (*on_handshake)(bt_data_pipe& pipe) = nullptr;
  // Each extended message, from its extension id on.
  result (*on_extended)(bt_data_pipe& pipe, std::span<const uint8_t> payload) = nullptr;
  // As the pipe goes: whatever the hooks keep for it must go too.
  void (*on_close)(bt_data_pipe& pipe) = nullptr;
};

void bt_set_magnet_hooks(const bt_magnet_hooks& hooks);
[[nodiscard]] const bt_magnet_hooks& bt_get_magnet_hooks();

// Registers the resource and pipe kinds with the connect manager.
void init_bt_data_pipe();

// Sends a built message; a failure fails the pipe.
void bt_pipe_send(bt_data_pipe& pipe, std::vector<uint8_t> message);

// The pipe stops and waits for its connect manager to close it, with the code as its resource's error.
void bt_pipe_fail(bt_data_pipe& pipe, result code);

// The task whose data the pipe fetches; null once the pipe is closed.
[[nodiscard]] bt_task* bt_pipe_task(const bt_data_pipe& pipe);

// A verified piece, for every pipe of the task that has shaken hands.
void bt_pipe_notify_have_piece(data_pipe& head, uint32_t piece);

}  // namespace dravex
