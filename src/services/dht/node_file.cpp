// The node file of a routing table, to bytes and back.
#include "services/dht/node_file.h"

#include <bit>

#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

constexpr size_t DHT_ENTRY = 6;
constexpr size_t KAD_ENTRY = 7;

}  // namespace

node_file read_node_file(std::span<const uint8_t> content, dk_kind kind) {
  const size_t id_length = dk_kind_settings(kind).id_length;
  const size_t entry_length = kind == dk_kind::DHT ? DHT_ENTRY : KAD_ENTRY;
  node_file file;
  byte_reader in{content};
  const std::span<const uint8_t> id = in.bytes(id_length);
  if (!in.ok()) return file;
  file.own_id.assign(id.begin(), id.end());
  const uint32_t count = in.le32();
  for (uint32_t i = 0; i < count && in.remaining() >= entry_length; ++i) {
    node_file_entry entry;
    entry.ip = std::bit_cast<uint32_t>(in.array<sizeof(uint32_t)>());
    entry.port = in.le16();
    if (kind == dk_kind::KAD) entry.version = in.u8();
    file.entries.push_back(entry);
  }
  return file;
}

std::vector<uint8_t> write_node_file(dk_kind kind, const node_file& file) {
  byte_writer out;
  out.bytes(file.own_id).le32(static_cast<uint32_t>(file.entries.size()));
  for (const node_file_entry& entry : file.entries) {
    out.bytes(std::bit_cast<std::array<uint8_t, sizeof entry.ip>>(entry.ip)).le16(entry.port);
    if (kind == dk_kind::KAD) out.u8(entry.version);
  }
  return out.take();
}

}  // namespace dravex
