// The packets of the eMule KAD network: a protocol byte, an opcode and a little-endian payload, which may
// come packed. Identifiers travel as four little-endian words, most significant word first. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/emule_tag.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t KAD_ID_LENGTH = 16;
inline constexpr size_t KAD_CONTACT_LENGTH = 25;
inline constexpr size_t KAD_MAX_PACKET = 1024;
inline constexpr uint8_t KAD_OWN_VERSION = 4;

using kad_id = std::array<uint8_t, KAD_ID_LENGTH>;

namespace kad_protocol {
constexpr uint8_t PLAIN = 0xE4;
constexpr uint8_t PACKED = 0xE5;
constexpr uint8_t IGNORED_A = 0xC5;
constexpr uint8_t IGNORED_B = 0xF1;
}  // namespace kad_protocol

namespace kad_opcode {
constexpr uint8_t BOOTSTRAP_REQ = 0x00;
constexpr uint8_t BOOTSTRAP2_REQ = 0x01;
constexpr uint8_t BOOTSTRAP_RES = 0x08;
constexpr uint8_t BOOTSTRAP2_RES = 0x09;
constexpr uint8_t HELLO_REQ = 0x10;
constexpr uint8_t HELLO2_REQ = 0x11;
constexpr uint8_t HELLO_RES = 0x18;
constexpr uint8_t HELLO2_RES = 0x19;
constexpr uint8_t NODE_REQ = 0x20;
constexpr uint8_t NODE2_REQ = 0x21;
constexpr uint8_t NODE_RES = 0x28;
constexpr uint8_t NODE2_RES = 0x29;
constexpr uint8_t SOURCE_SEARCH = 0x30;
constexpr uint8_t SOURCE2_SEARCH = 0x34;
constexpr uint8_t SEARCH_RES = 0x38;
constexpr uint8_t SEARCH2_RES = 0x3B;
constexpr uint8_t PUBLISH = 0x40;
constexpr uint8_t SOURCE2_PUBLISH = 0x44;
constexpr uint8_t CALLBACK_REQ = 0x52;
constexpr uint8_t BUDDY_RES = 0x5A;
}  // namespace kad_opcode

struct kad_contact {
  kad_id id{};
  uint32_t ip = 0;  // network order
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
  uint8_t version = 0;
};

struct kad_source {
  kad_id answer_id{};
  emule_tag_list tags;
};

// A packet as read. Which fields hold a value depends on the opcode.
struct kad_message {
  uint8_t opcode = 0;
  kad_contact sender;  // what the packet says of its sender
  uint8_t count = 0;   // contacts wanted by a node request
  kad_id target{};     // of node requests and of node and search answers
  kad_id receiver{};   // of node requests
  std::vector<kad_contact> contacts;
  std::vector<kad_source> sources;
};

enum class kad_direction { REQUEST, ANSWER, IGNORED };
[[nodiscard]] kad_direction kad_direction_of(uint8_t opcode);

// Unpacks a packed packet with the host's inflate function (NO_INFLATE_FUNCTION without one). IGNORED for the
// two protocols of other uses; DK_ERR_INVALID_PACKET for another protocol or opcode; BUFFER_OVERFLOW for a
// packet shorter than its fields; the tag reader's code for a tag that cannot be read.
result read_kad_message(std::span<const uint8_t> datagram, kad_message& message, kad_direction& direction);

void kad_put_id(byte_writer& out, std::span<const uint8_t, KAD_ID_LENGTH> id);
[[nodiscard]] kad_id kad_get_id(byte_reader& in);

// What our packets say of us.
struct kad_self {
  kad_id id{};
  uint32_t ip = 0;  // network order
  uint16_t udp_port = 0;
  uint16_t tcp_port = 0;
};

enum class kad_detail_form { V1 = 0, V2 = 1 };

// Every builder answers BUFFER_OVERFLOW past KAD_MAX_PACKET bytes. Versions below 2 get version-1 packets.
result kad_build_ping(const kad_self& self, uint8_t version, bool table_ready, std::vector<uint8_t>& packet);
result kad_build_hello_answer(const kad_self& self, uint8_t opcode, kad_detail_form form,
                              std::vector<uint8_t>& packet);
// DK_ERR_INVALID_SEARCH_TYPE for a search type above 8.
result kad_build_find_node(uint8_t version, uint8_t search_type, const kad_id& target, const kad_id& receiver,
                           std::vector<uint8_t>& packet);
result kad_build_find_source(uint8_t version, const kad_id& target, uint64_t file_size,
                             std::vector<uint8_t>& packet);
result kad_build_publish_source(uint8_t version, const kad_id& target, const kad_id& own,
                                const emule_tag_list& tags, std::vector<uint8_t>& packet);
result kad_build_node_answer(const kad_id& target, std::span<const kad_contact> contacts,
                             std::vector<uint8_t>& packet);

}  // namespace dravex
