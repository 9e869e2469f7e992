// The readers and writers of UDT packets.
#include "transfer/p2p_transfer_layer/udt/udt_packets.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

namespace dravex {
namespace {

constexpr uint32_t SYN_FIELDS_SIZE = 29;
constexpr size_t ACK_OFFSET = 17;
constexpr uint32_t BITS_PER_BYTE = 8;

byte_reader after_type(std::span<const uint8_t> packet) {
  byte_reader in{packet};
  in.le32();
  in.u8();
  return in;
}

byte_writer packet_of(ptl_udp_type type) {
  byte_writer out;
  out.le32(PTL_VERSION).u8(static_cast<uint8_t>(type));
  return out;
}

void put_le32(std::span<uint8_t> at, uint32_t value) {
  for (size_t i = 0; i < sizeof(value); ++i) at[i] = static_cast<uint8_t>(value >> (BITS_PER_BYTE * i));
}

}  // namespace

std::optional<udt_syn> read_udt_syn(std::span<const uint8_t> packet) {
  if (packet.size() < SYN_FIELDS_SIZE) return std::nullopt;
  byte_reader in = after_type(packet);
  const uint32_t flag = in.le32();
  if (flag > static_cast<uint32_t>(syn_flag::syn_ack)) return std::nullopt;
  udt_syn syn{.flag = static_cast<syn_flag>(flag), .src_port = in.le16(), .dst_port = in.le16()};
  syn.peer_hash = in.le32();
  syn.sequence = in.le32();
  syn.ack = in.le32();
  syn.window = in.le32();
  return in.ok() ? std::optional{syn} : std::nullopt;  // a trailing u16 may follow, which says nothing
}

std::optional<udt_data> read_udt_data(std::span<const uint8_t> packet) {
  byte_reader in = after_type(packet);
  udt_data data{.src_port = in.le16(), .dst_port = in.le16()};
  data.peer_hash = in.le32();
  data.sequence = in.le32();
  data.ack = in.le32();
  data.window = in.le32();
  const uint32_t length = in.le32();
  data.packet_number = in.le32();
  if (!in.ok() || in.remaining() != length) return std::nullopt;
  data.payload = in.bytes(length);
  return data;
}

std::optional<udt_ack> read_udt_ack(std::span<const uint8_t> packet) {
  byte_reader in = after_type(packet);
  udt_ack ack{.src_port = in.le16(), .dst_port = in.le16()};
  ack.peer_hash = in.le32();
  ack.window = in.le32();
  ack.send_next = in.le32();
  ack.ack = in.le32();
  ack.seq_max = in.le32();
  ack.base = in.le32();
  ack.bit_count = in.le32();
  if (!in.ok()) return std::nullopt;
  const uint64_t bits = uint64_t{in.remaining()} * BITS_PER_BYTE;
  if (bits < ack.bit_count || bits > uint64_t{ack.bit_count} + BITS_PER_BYTE - 1) return std::nullopt;
  ack.bitmap = in.bytes(in.remaining());
  return ack;
}

std::optional<udt_short> read_udt_short(std::span<const uint8_t> packet) {
  byte_reader in = after_type(packet);
  udt_short head{.src_port = in.le16(), .dst_port = in.le16()};
  head.peer_hash = in.le32();
  return in.ok() ? std::optional{head} : std::nullopt;
}

std::vector<uint8_t> write_udt_syn(const udt_syn& syn) {
  byte_writer out = packet_of(ptl_udp_type::udt_syn);
  out.le32(static_cast<uint32_t>(syn.flag)).le16(syn.src_port).le16(syn.dst_port).le32(syn.peer_hash);
  out.le32(syn.sequence).le32(syn.ack).le32(syn.window).le32(0);
  return out.take();
}

std::vector<uint8_t> write_udt_ack(const udt_ack& ack) {
  byte_writer out = packet_of(ptl_udp_type::udt_ack);
  out.le16(ack.src_port).le16(ack.dst_port).le32(ack.peer_hash).le32(ack.window).le32(ack.send_next);
  out.le32(ack.ack).le32(ack.seq_max).le32(ack.base).le32(ack.bit_count).bytes(ack.bitmap);
  return out.take();
}

std::vector<uint8_t> write_udt_short(uint8_t type, const udt_short& head) {
  byte_writer out;
  out.le32(PTL_VERSION).u8(type).le16(head.src_port).le16(head.dst_port).le32(head.peer_hash);
  return out.take();
}

void write_udt_data_head(std::span<uint8_t> packet, const udt_data& head) {
  byte_writer out;
  out.le32(PTL_VERSION)
      .u8(static_cast<uint8_t>(ptl_udp_type::udt_data))
      .le16(head.src_port)
      .le16(head.dst_port);
  out.le32(head.peer_hash).le32(head.sequence).le32(head.ack).le32(head.window);
  out.le32(static_cast<uint32_t>(head.payload.size())).le32(head.packet_number);
  std::ranges::copy(out.written(), packet.begin());
}

void rewrite_udt_data_ack(std::span<uint8_t> packet, uint32_t ack, uint32_t window) {
  put_le32(packet.subspan(ACK_OFFSET), ack);
  put_le32(packet.subspan(ACK_OFFSET + sizeof(ack)), window);
}

}  // namespace dravex
