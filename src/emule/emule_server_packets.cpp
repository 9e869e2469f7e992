// The builders and readers of the packets exchanged with an index server.
#include "emule/emule_server_packets.h"

#include <string_view>

#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

constexpr std::string_view NICK_TAG = "\x01";
constexpr std::string_view VERSION_TAG = "\x11";
constexpr std::string_view FLAGS_TAG = "\x20";
constexpr std::string_view FEATURES_TAG = "\xFB";
// What the server learns of this client: it takes the obfuscated forms when bit 0x800 is set.
constexpr uint32_t LOGIN_FLAGS_PLAIN = 0x119;
// Adds the bits 0x200, 0x400 and 0x800 to the plain value.
constexpr uint32_t LOGIN_FLAGS_OBFUSCATED = 0xF19;
constexpr uint32_t LOGIN_FEATURES = 0xC000;
constexpr uint8_t CRYPT_OPTION_USER_HASH = 0x80;

// Header, opcode and body: the header's length counts the opcode too.
std::vector<uint8_t> framed(server_opcode opcode, std::span<const uint8_t> body) {
  // A callback request has a body of 4 bytes, so its length field says 5 and the whole packet
  // takes 10 bytes: protocol, length, opcode and body.
  byte_writer out;
  out.u8(EMULE_PROTOCOL_EDONKEY)
      .le32(static_cast<uint32_t>(body.size() + 1))
      .u8(static_cast<uint8_t>(opcode));
  out.bytes(body);
  return out.take();
}

// A small file takes 4 bytes. A large one takes 12: a 32-bit zero in the usual place, then the
// full 64-bit size.
void write_size(byte_writer& out, uint64_t file_size) {
  if (file_size < SERVER_LARGE_FILE) {
    out.le32(static_cast<uint32_t>(file_size));
  } else {
    out.le32(0).le64(file_size);
  }
}

}  // namespace

// The length is stored before the checks, so it may be used only on SUCCESS. The limit bounds what
// a server can make the client receive for one packet.
result emule_read_server_header(std::span<const uint8_t> header, uint32_t& length) {
  byte_reader in{header};
  const uint8_t protocol = in.u8();
  length = in.le32();
  DRAVEX_TRY(in.status());
  if (protocol != EMULE_PROTOCOL_EDONKEY && protocol != EMULE_PROTOCOL_EMULE &&
      protocol != EMULE_PROTOCOL_PACKED) {
    return EMULE_ERR_BAD_PROTOCOL;
  }
  return length > SERVER_PACKET_LIMIT ? EMULE_ERR_PACKET_TOO_LONG : SUCCESS;
}

std::vector<uint8_t> emule_build_login(const emule_local_peer& peer, bool obfuscation) {
  emule_tag_list tags;
  // Only these two of the local peer's tags are sent, and one that the peer lacks is left out.
  for (const std::string_view name : {NICK_TAG, VERSION_TAG}) {
    if (const emule_tag* tag = peer.tags.get(name)) ignore_result(tags.add(*tag));
  }
  ignore_result(
      tags.add(emule_create_u32_tag(FLAGS_TAG, obfuscation ? LOGIN_FLAGS_OBFUSCATED : LOGIN_FLAGS_PLAIN)));
  ignore_result(tags.add(emule_create_u32_tag(FEATURES_TAG, LOGIN_FEATURES)));

  byte_writer body;
  // After an earlier login, the id sent here is the one which that server gave, as
  // handle_id_change stores it in the local peer.
  body.bytes(peer.user_hash).le32(peer.client_id).le16(peer.tcp_port);
  ignore_result(emule_tag_list_to_buffer(tags, body));
  return framed(server_opcode::LOGIN, body.written());
}

std::vector<uint8_t> emule_build_get_sources(const md4_digest& file_hash, uint64_t file_size,
                                             bool obfuscation) {
  byte_writer body;
  body.bytes(file_hash);
  write_size(body, file_size);
  return framed(obfuscation ? server_opcode::GET_SOURCES_OBFUSCATED : server_opcode::GET_SOURCES,
                body.written());
}

std::vector<uint8_t> emule_build_callback_request(uint32_t client_id) {
  byte_writer body;
  body.le32(client_id);
  return framed(server_opcode::CALLBACK_REQUEST, body.written());
}

// A datagram needs no length field, so the opcode follows the protocol byte directly. The plain
// form is 18 bytes; the extended form is 22 for a small file and 30 for a large one.
std::vector<uint8_t> emule_build_udp_get_sources(const md4_digest& file_hash, uint64_t file_size,
                                                 bool extended) {
  byte_writer out;
  out.u8(EMULE_PROTOCOL_EDONKEY);
  out.u8(static_cast<uint8_t>(extended ? server_opcode::UDP_GET_SOURCES_EXTENDED
                                       : server_opcode::UDP_GET_SOURCES));
  out.bytes(file_hash);
  if (extended) write_size(out, file_size);
  return out.take();
}

// The body's length decides what is present: 4 bytes give the id, 8 add the TCP flags, and 16 add
// the last word, after 4 skipped bytes. A body of 12 therefore has flags but no last word.
result emule_read_id_change(std::span<const uint8_t> body, server_id_change& change) {
  byte_reader in{body};
  change = {};
  change.client_id = in.le32();
  if (in.remaining() >= 4) {
    change.has_tcp_flags = true;
    change.tcp_flags = in.le32();
    if (in.remaining() >= 8) {
      in.skip(4);
      change.has_last_word = true;
      change.last_word = in.le32();
    }
  }
  return in.status();
}

result emule_read_found_sources(std::span<const uint8_t> body, bool obfuscated, server_sources& found) {
  byte_reader in{body};
  found = {};
  found.file_hash = in.array<16>();
  const uint8_t count = in.u8();
  for (uint8_t i = 0; i < count && in.ok(); ++i) {
    const server_source source{.client_id = in.le32(), .port = in.le16()};
    if (obfuscated) {
      const uint8_t options = in.u8();
      if ((options & CRYPT_OPTION_USER_HASH) != 0) in.skip(16);
    }
    // Checked once more, since the entry's own reads may have run out; a partial source is not
    // kept.
    if (in.ok()) found.sources.push_back(source);
  }
  return in.status();
}

// Only the length is checked: fewer than 8 bytes is an error, on which on_packet closes the
// connection.
result emule_read_server_status(std::span<const uint8_t> body) {
  byte_reader in{body};
  in.skip(8);  // user and file counts, which nothing shows
  return in.status();
}

}  // namespace dravex
