// The node file of a routing table: the own identifier, a count, and the address, port and (KAD) version of
// the nearest nodes. Little-endian, the address in network order. A save writes over an older, longer file
// without cutting it, so the count alone says where the entries end. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "services/dht/dk_setting.h"

namespace dravex {

struct node_file_entry {
  uint32_t ip = 0;  // network order
  uint16_t port = 0;
  uint8_t version = 0;  // KAD only
};

struct node_file {
  std::vector<uint8_t> own_id;  // empty when the file is shorter than an identifier
  std::vector<node_file_entry> entries;
};

// Reads what there is: the entries that the count announces and the content holds.
[[nodiscard]] node_file read_node_file(std::span<const uint8_t> content, dk_kind kind);
[[nodiscard]] std::vector<uint8_t> write_node_file(dk_kind kind, const node_file& file);

}  // namespace dravex
