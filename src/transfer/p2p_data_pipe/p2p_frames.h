// The frames that a P2P pipe exchanges with a peer over a transfer-layer connection. Pure functions over
// bytes; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t P2P_VERSION = 62;
inline constexpr uint32_t P2P_MIN_PEER_VERSION = 51;
inline constexpr uint64_t P2P_MAX_FRAME = 0x10000;
inline constexpr size_t P2P_TRAILER_LIMIT = 255;

enum class p2p_command : uint8_t {
  handshake = 100,
  handshake_resp = 101,
  interested = 102,
  interested_resp = 103,
  not_interested = 104,
  keepalive = 105,
  request = 106,
  request_resp = 107,
  cancel = 108,
  cancel_resp = 109,
  quit = 112,
  choke = 113,
  unchoke = 114,
  fin = 0x73,
  fin_resp = 116,
  extra_data = 117,
};

struct p2p_handshake {
  uint32_t version = 0;
  uint32_t pipe_id = 0;
  content_id gcid{};
  uint64_t file_size = 0;
  std::string peer_id;
  std::string local_address;
  uint32_t tcp_port = 0;
  uint32_t product_id = 0;
  bool is_public = false;
  uint32_t capability = 0;
  std::vector<uint8_t> trailer;
};

// P2P_ERR_BAD_FRAME for a frame that ends inside the fields that its version announces, or whose fixed
// lengths are wrong.
result extract_handshake_cmd(std::span<const uint8_t> frame, p2p_handshake& handshake);

// The whole frame, with version 62; at most 255 trailing bytes are written.
std::vector<uint8_t> build_handshake_cmd(const p2p_handshake& handshake);

}  // namespace dravex
