// RC4 as eMule's obfuscation uses it. A key state belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace dravex {

struct rc4_key {
  std::array<uint8_t, 256> permutation{};
  uint8_t x = 0;
  uint8_t y = 0;
};

// Drops the first 1024 bytes of the key stream, as peers do. The key is not empty.
[[nodiscard]] rc4_key rc4_init_key(std::span<const uint8_t> key);

// Encrypts or decrypts in place.
void rc4_crypt(rc4_key& state, std::span<uint8_t> data);

void rc4_skip(rc4_key& state, size_t count);

}  // namespace dravex
