// Small hashes that serve as keys. The task and tree stores hold them, so not a bit may change. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dravex {

// These three take each byte as a signed value.
[[nodiscard]] uint32_t ka_elf_hashvalue(std::string_view text, uint32_t seed);
[[nodiscard]] uint32_t ka_get_url_hash_value(std::string_view text);
[[nodiscard]] uint32_t ka_get_url_sum(std::string_view text);

// From the top: an ELF hash, the CRC-16, and the low 16 bits of the size. 0 for no bytes.
[[nodiscard]] uint64_t ka_generate_hash_from_size_crc_hashvalue(std::span<const uint8_t> bytes);

}  // namespace dravex
