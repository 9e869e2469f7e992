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

inline constexpr uint8_t HANDSHAKE_ACCEPTED = 0;
inline constexpr uint8_t HANDSHAKE_NOT_EXPECTED = 105;
inline constexpr uint8_t HANDSHAKE_PEER_BUSY = 106;

struct p2p_handshake_resp {
  uint8_t result_value = 0;
  std::string peer_id;
  uint32_t product_id = 0;
  uint32_t capability = 0;
};

std::vector<uint8_t> build_handshake_resp_cmd(uint8_t result_value, std::string_view peer_id,
                                              uint32_t product_id, bool is_public);
// A refusal is read no further than its result.
result extract_handshake_resp_cmd(std::span<const uint8_t> frame, p2p_handshake_resp& response);

std::vector<uint8_t> build_interested_cmd();
std::vector<uint8_t> build_interested_resp_cmd();  // with no spans: this host serves nothing

// A span of bytes that the peer can serve.
struct p2p_span {
  uint64_t position = 0;
  uint64_t length = 0;
};
// BUFFER_OVERFLOW when the entries run past the frame.
result extract_interested_resp_cmd(std::span<const uint8_t> frame, std::vector<p2p_span>& spans);

// The fixed values of an interested command, which asks for every span.
struct p2p_interest {
  uint8_t flag = 0;
  uint32_t from = 0;
  uint32_t count = 0;
};
result extract_interested_cmd(std::span<const uint8_t> frame, p2p_interest& interest);

std::vector<uint8_t> build_request_cmd(uint64_t position, uint64_t length);

struct p2p_request {
  uint64_t position = 0;
  uint64_t length = 0;
};
// As far as the frame's version has fields.
result extract_request_cmd(std::span<const uint8_t> frame, p2p_request& request);

// A frame without a body: keepalive, cancel, cancel response, choke, unchoke, fin response.
std::vector<uint8_t> build_empty_cmd(p2p_command type);
std::vector<uint8_t> build_choke_cmd(bool choke);  // unchoke when false
// P2P_ERR_BAD_FRAME for anything but a body-less cancel response.
result extract_cancel_resp_cmd(std::span<const uint8_t> frame);

// Extra data: a kind of 2 and the bytes.
std::vector<uint8_t> build_extradata_cmd(std::span<const uint8_t> data);

// The head of a request response that precedes its data, as far as the peer's version has one.
struct p2p_data_head {
  uint8_t result_value = 0;
  uint64_t position = 0;
  uint32_t data_length = 0;
};
inline constexpr uint32_t WITH_DATA_POSITION = 54;
inline constexpr uint32_t WITH_DATA_TRAILER = 58;
inline constexpr size_t DATA_HEAD_AFTER_RESULT = 12;  // the position and the length
inline constexpr size_t DATA_TRAILER = 25;
inline constexpr uint32_t MAX_DATA_LENGTH = 0x10000;

// With version 62's fields: the head, the data and the trailer. P2P_ERR_BAD_FRAME for no data or more than
// 65536 bytes.
result build_request_resp_cmd(uint64_t position, std::span<const uint8_t> data, std::vector<uint8_t>& frame);
// The data of a request response, read by the frame's version: from 54 the head gives its position and
// length, and before 54 the data follows the result and fills the frame. The data lies inside the frame.
result extract_request_resp_cmd(std::span<const uint8_t> frame, p2p_data_head& head,
                                std::span<const uint8_t>& data);

}  // namespace dravex
