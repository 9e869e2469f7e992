// The packets between this client and an index server: what it sends over TCP and UDP, and readers for the
// answers it acts on. Bytes to values and back; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "emule/emule_module.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint8_t EMULE_PROTOCOL_EDONKEY = 0xE3;
inline constexpr uint8_t EMULE_PROTOCOL_EMULE = 0xC5;
inline constexpr uint8_t EMULE_PROTOCOL_PACKED = 0xD4;

inline constexpr size_t SERVER_HEADER_BYTES = 5;  // protocol byte, then the length of opcode and body
// No server packet that this client reads comes near it; a header that says more is not from a server.
inline constexpr uint32_t SERVER_PACKET_LIMIT = 819200;
// Files from this size on are announced with a 64-bit size.
inline constexpr uint64_t SERVER_LARGE_FILE = 0xFFB4F000;

enum class server_opcode : uint8_t {
  LOGIN = 0x01,
  GET_SOURCES = 0x19,
  CALLBACK_REQUEST = 0x1C,
  GET_SOURCES_OBFUSCATED = 0x23,
  SERVER_STATUS = 0x34,
  ID_CHANGE = 0x40,
  FOUND_SOURCES = 0x42,
  FOUND_SOURCES_OBFUSCATED = 0x44,
  UDP_GET_SOURCES_EXTENDED = 0x94,
  UDP_GET_SOURCES = 0x9A,
  UDP_FOUND_SOURCES = 0x9B,
};

// EMULE_ERR_BAD_PROTOCOL for a protocol byte that no server sends, EMULE_ERR_PACKET_TOO_LONG above the limit.
result emule_read_server_header(std::span<const uint8_t> header, uint32_t& length);

[[nodiscard]] std::vector<uint8_t> emule_build_login(const emule_local_peer& peer, bool obfuscation);
[[nodiscard]] std::vector<uint8_t> emule_build_get_sources(const md4_digest& file_hash, uint64_t file_size,
                                                           bool obfuscation);
[[nodiscard]] std::vector<uint8_t> emule_build_callback_request(uint32_t client_id);
// The extended query carries the size, for servers whose UDP flags have bit 0x20.
[[nodiscard]] std::vector<uint8_t> emule_build_udp_get_sources(const md4_digest& file_hash,
                                                               uint64_t file_size, bool extended);

struct server_id_change {
  uint32_t client_id = 0;
  bool has_tcp_flags = false;
  uint32_t tcp_flags = 0;
  bool has_last_word = false;
  uint32_t last_word = 0;
};
result emule_read_id_change(std::span<const uint8_t> body, server_id_change& change);

struct server_source {
  uint32_t client_id = 0;  // an address, or below 2^24 the id that the server gave the peer
  uint16_t port = 0;
};
struct server_sources {
  md4_digest file_hash{};
  std::vector<server_source> sources;
};
// The plain form serves the TCP and UDP answers; the obfuscated one carries crypt options and user hashes.
result emule_read_found_sources(std::span<const uint8_t> body, bool obfuscated, server_sources& found);

result emule_read_server_status(std::span<const uint8_t> body);

}  // namespace dravex
