// The builders and readers of KAD packets.
#include "services/dht/kad_packet.h"

#include <algorithm>

#include "platform/os/address.h"
#include "platform/os/customed_interface.h"

namespace dravex {
namespace {

constexpr size_t ID_WORD = 4;
constexpr uint8_t SOURCE_COUNT = 1;
constexpr uint8_t DETAIL_TAG_COUNT = 2;
constexpr std::string_view DETAIL_TAG_A{"\xF4", 1};
constexpr std::string_view DETAIL_TAG_B{"\xF5", 1};
constexpr std::array<uint8_t, 9> CONTACTS_BY_SEARCH_TYPE{11, 11, 2, 2, 4, 4, 4, 4, 2};

uint8_t versioned(uint8_t version, uint8_t first, uint8_t second) {
  return version < 2 ? first : second;
}

// The address as a number, first octet most significant, written little-endian.
void put_address(byte_writer& out, uint32_t ip) {
  out.le32(ka_ntohl(ip));
}

uint32_t get_address(byte_reader& in) {
  return ka_htonl(in.le32());
}

kad_contact read_contact(byte_reader& in) {
  kad_contact contact;
  contact.id = kad_get_id(in);
  contact.ip = get_address(in);
  contact.udp_port = in.le16();
  contact.tcp_port = in.le16();
  contact.version = in.u8();
  return contact;
}

void write_contact(byte_writer& out, const kad_contact& contact) {
  kad_put_id(out, contact.id);
  put_address(out, contact.ip);
  out.le16(contact.udp_port).le16(contact.tcp_port).u8(contact.version);
}

result read_contacts(byte_reader& in, size_t count, std::vector<kad_contact>& contacts) {
  for (size_t i = 0; i < count && in.ok(); ++i) contacts.push_back(read_contact(in));
  return in.status();
}

result read_sources(byte_reader& in, kad_message& message) {
  message.target = kad_get_id(in);
  const uint16_t count = in.le16();
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    kad_source source;
    source.answer_id = kad_get_id(in);
    const uint8_t tags = in.u8();
    for (uint8_t t = 0; t < tags && in.ok(); ++t) {
      emule_tag tag;
      DRAVEX_TRY(emule_tag_from_buffer(in, tag));
      ignore_result(source.tags.add(std::move(tag)));  // a repeated name keeps the first
    }
    if (in.ok()) message.sources.push_back(std::move(source));
  }
  return in.status();
}

result read_payload(byte_reader& in, kad_message& message) {
  kad_contact& sender = message.sender;
  switch (message.opcode) {
    case kad_opcode::BOOTSTRAP_REQ:
    case kad_opcode::HELLO_REQ:
    case kad_opcode::HELLO_RES: sender = read_contact(in); return in.status();
    case kad_opcode::HELLO2_REQ:
    case kad_opcode::HELLO2_RES:
      sender.id = kad_get_id(in);
      sender.tcp_port = in.le16();
      sender.version = in.u8();
      return in.status();  // the tags that follow say nothing that the engine uses
    case kad_opcode::NODE_REQ:
    case kad_opcode::NODE2_REQ:
      message.count = in.u8();
      message.target = kad_get_id(in);
      message.receiver = kad_get_id(in);
      return in.status();
    case kad_opcode::BOOTSTRAP_RES: return read_contacts(in, in.le16(), message.contacts);
    case kad_opcode::BOOTSTRAP2_RES:
      sender.id = kad_get_id(in);
      sender.tcp_port = in.le16();
      sender.version = in.u8();
      return read_contacts(in, in.le16(), message.contacts);
    case kad_opcode::NODE_RES:
    case kad_opcode::NODE2_RES:
      message.target = kad_get_id(in);
      return read_contacts(in, in.u8(), message.contacts);
    case kad_opcode::SEARCH2_RES: sender.id = kad_get_id(in); [[fallthrough]];
    case kad_opcode::SEARCH_RES: return read_sources(in, message);
    default: return SUCCESS;
  }
}

result finish(byte_writer& out, std::vector<uint8_t>& packet) {
  DRAVEX_TRY(out.status());
  packet = out.take();
  return SUCCESS;
}

byte_writer start(uint8_t opcode) {
  byte_writer out{KAD_MAX_PACKET};
  out.u8(kad_protocol::PLAIN).u8(opcode);
  return out;
}

result put_details(byte_writer& out, const kad_self& self, kad_detail_form form) {
  kad_put_id(out, self.id);
  if (form == kad_detail_form::V1) {
    put_address(out, self.ip);
    out.le16(self.udp_port).le16(self.tcp_port).u8(0);
    return out.status();
  }
  out.le16(self.tcp_port).u8(KAD_OWN_VERSION).u8(DETAIL_TAG_COUNT);
  DRAVEX_TRY(emule_tag_to_buffer(emule_create_u32_tag(DETAIL_TAG_A, 0), out));
  return emule_tag_to_buffer(emule_create_u32_tag(DETAIL_TAG_B, 0), out);
}

}  // namespace

kad_direction kad_direction_of(uint8_t opcode) {
  switch (opcode) {
    case kad_opcode::BOOTSTRAP_REQ:
    case kad_opcode::BOOTSTRAP2_REQ:
    case kad_opcode::HELLO_REQ:
    case kad_opcode::HELLO2_REQ:
    case kad_opcode::NODE_REQ:
    case kad_opcode::NODE2_REQ:
    case kad_opcode::SOURCE_SEARCH:
    case kad_opcode::SOURCE2_SEARCH: return kad_direction::REQUEST;
    case kad_opcode::BOOTSTRAP_RES:
    case kad_opcode::BOOTSTRAP2_RES:
    case kad_opcode::HELLO_RES:
    case kad_opcode::HELLO2_RES:
    case kad_opcode::NODE_RES:
    case kad_opcode::NODE2_RES:
    case kad_opcode::SEARCH_RES:
    case kad_opcode::SEARCH2_RES:
    case kad_opcode::BUDDY_RES: return kad_direction::ANSWER;
    default: return kad_direction::IGNORED;
  }
}

result read_kad_message(std::span<const uint8_t> datagram, kad_message& message, kad_direction& direction) {
  byte_reader head{datagram};
  const uint8_t protocol = head.u8();
  message = {};
  message.opcode = head.u8();
  DRAVEX_TRY(head.status());
  direction = kad_direction::IGNORED;
  if (protocol == kad_protocol::IGNORED_A || protocol == kad_protocol::IGNORED_B) return SUCCESS;
  std::vector<uint8_t> unpacked;
  std::span<const uint8_t> payload = datagram.subspan(2);
  if (protocol == kad_protocol::PACKED) {
    DRAVEX_TRY(ka_zlib_uncompress(payload, unpacked));
    payload = unpacked;
  } else if (protocol != kad_protocol::PLAIN) {
    return DK_ERR_INVALID_PACKET;
  }
  direction = kad_direction_of(message.opcode);
  if (direction == kad_direction::IGNORED) return DK_ERR_INVALID_PACKET;
  byte_reader in{payload};
  return read_payload(in, message);
}

void kad_put_id(byte_writer& out, std::span<const uint8_t, KAD_ID_LENGTH> id) {
  for (size_t word = 0; word < KAD_ID_LENGTH; word += ID_WORD) {
    for (size_t i = ID_WORD; i > 0; --i) out.u8(id[word + i - 1]);
  }
}

kad_id kad_get_id(byte_reader& in) {
  const std::span<const uint8_t> wire = in.bytes(KAD_ID_LENGTH);
  kad_id id{};
  if (wire.size() != KAD_ID_LENGTH) return id;
  for (size_t word = 0; word < KAD_ID_LENGTH; word += ID_WORD) {
    std::reverse_copy(wire.begin() + word, wire.begin() + word + ID_WORD, id.begin() + word);
  }
  return id;
}

result kad_build_ping(const kad_self& self, uint8_t version, bool table_ready, std::vector<uint8_t>& packet) {
  if (!table_ready && version >= 2) {
    byte_writer out = start(kad_opcode::BOOTSTRAP2_REQ);
    return finish(out, packet);
  }
  const uint8_t opcode = table_ready ? versioned(version, kad_opcode::HELLO_REQ, kad_opcode::HELLO2_REQ)
                                     : kad_opcode::BOOTSTRAP_REQ;
  byte_writer out = start(opcode);
  DRAVEX_TRY(
      put_details(out, self, opcode == kad_opcode::HELLO2_REQ ? kad_detail_form::V2 : kad_detail_form::V1));
  return finish(out, packet);
}

result kad_build_hello_answer(const kad_self& self, uint8_t opcode, kad_detail_form form,
                              std::vector<uint8_t>& packet) {
  byte_writer out = start(opcode);
  DRAVEX_TRY(put_details(out, self, form));
  return finish(out, packet);
}

result kad_build_find_node(uint8_t version, uint8_t search_type, const kad_id& target, const kad_id& receiver,
                           std::vector<uint8_t>& packet) {
  if (search_type >= CONTACTS_BY_SEARCH_TYPE.size()) return DK_ERR_INVALID_SEARCH_TYPE;
  byte_writer out = start(versioned(version, kad_opcode::NODE_REQ, kad_opcode::NODE2_REQ));
  out.u8(CONTACTS_BY_SEARCH_TYPE[search_type]);
  kad_put_id(out, target);
  kad_put_id(out, receiver);
  return finish(out, packet);
}

result kad_build_find_source(uint8_t version, const kad_id& target, uint64_t file_size,
                             std::vector<uint8_t>& packet) {
  byte_writer out = start(versioned(version, kad_opcode::SOURCE_SEARCH, kad_opcode::SOURCE2_SEARCH));
  kad_put_id(out, target);
  if (version < 2) {
    out.u8(1);
  } else {
    out.le16(0).le64(file_size);
  }
  return finish(out, packet);
}

result kad_build_publish_source(uint8_t version, const kad_id& target, const kad_id& own,
                                const emule_tag_list& tags, std::vector<uint8_t>& packet) {
  byte_writer out = start(versioned(version, kad_opcode::PUBLISH, kad_opcode::SOURCE2_PUBLISH));
  kad_put_id(out, target);
  if (version < 2) out.le16(SOURCE_COUNT);
  kad_put_id(out, own);
  out.u8(static_cast<uint8_t>(tags.count()));
  for (const auto& [name, tag] : tags) DRAVEX_TRY(emule_tag_to_buffer(tag, out));
  return finish(out, packet);
}

result kad_build_node_answer(const kad_id& target, std::span<const kad_contact> contacts,
                             std::vector<uint8_t>& packet) {
  byte_writer out = start(kad_opcode::NODE2_RES);
  kad_put_id(out, target);
  out.u8(static_cast<uint8_t>(contacts.size()));
  for (const kad_contact& contact : contacts) write_contact(out, contact);
  return finish(out, packet);
}

}  // namespace dravex
