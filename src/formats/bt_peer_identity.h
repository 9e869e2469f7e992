// Who we are to BitTorrent peers and trackers, and how a peer is known among the resources: the local peer
// id, the URL escaping of binary values, the recognition of two clients by their peer ids, and a peer's key.
// Core thread; the local peer id may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/codecs/sha1.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t BT_PEER_ID_SIZE = 20;
using bt_peer_id = std::array<uint8_t, BT_PEER_ID_SIZE>;

// Made on first use and kept until the process ends.
[[nodiscard]] const bt_peer_id& bt_local_peerid();

// FAILURE when the out buffer holds fewer than 20 bytes.
result bt_get_local_peerid(std::span<uint8_t> out);

// Escapes bytes for a tracker's query: letters and digits stand as they are, every other byte becomes %XX.
// On return written holds the bytes put into out; BUFFER_OVERFLOW when the whole text did not fit, and what
// fitted stays written.
result bt_escape_string(std::span<const uint8_t> bytes, std::span<char> out, size_t& written);

[[nodiscard]] bool bt_is_bitcomet_peer(std::span<const uint8_t> peer_id);
[[nodiscard]] bool bt_is_UT_peer(std::span<const uint8_t> peer_id);

// A 31-bit key for a peer of a torrent, used only as a lookup key inside the process. The address is in
// network byte order, as it came off the wire.
[[nodiscard]] uint32_t bt_get_peer_hash_value(uint32_t address, uint16_t port, const sha1_digest& info_hash);

}  // namespace dravex
