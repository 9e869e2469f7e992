// What a peer pipe in metadata mode says and hears for its magnet task: its extension handshake, its
// requests for every piece of the metadata once the peer has said how large it is, and the pieces that
// come back. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bittorrent/bt_magnet_task.h"

namespace dravex {

// No real torrent's metadata is larger; a peer that announces more is not believed.
inline constexpr uint32_t MAX_METADATA_PIECES = 640;

using bt_message_sender = std::function<void(std::vector<uint8_t> message)>;

// The handshake of the extension protocol, with the port on which the engine takes peers.
void bt_magnet_send_ex_handshake(const bt_message_sender& send);

// One extended message, from its extension id on. An error fails the pipe: a malformed message, a size of
// nothing or beyond reason, a piece out of place, a copy of the metadata that is not the torrent's.
result bt_magnet_take_extended(bt_magnet_task& magnet, const data_pipe& pipe,
                               std::span<const uint8_t> payload, const bt_message_sender& send);

// Gives the peer pipes in metadata mode the three calls above. At the module's start.
void bt_register_magnet_hooks();

}  // namespace dravex
