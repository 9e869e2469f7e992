// AES (FIPS 197): single blocks, and whole messages as the service servers expect them. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t AES_BLOCK_BYTES = 16;
using aes_block = std::array<uint8_t, AES_BLOCK_BYTES>;
using aes_128_key = std::array<uint8_t, 16>;

inline constexpr result AES_PARTIAL_BLOCK{static_cast<uint32_t>(-2)};
inline constexpr result AES_BAD_PADDING{static_cast<uint32_t>(-3)};

struct aes_ctx {
  static constexpr size_t MAX_ROUNDS = 14;

  size_t rounds = 0;
  std::array<aes_block, MAX_ROUNDS + 1> round_keys{};
};

// The key has 16, 24 or 32 bytes.
[[nodiscard]] aes_ctx aes_init(std::span<const uint8_t> key);
[[nodiscard]] aes_block aes_cipher(const aes_ctx& ctx, aes_block block);
[[nodiscard]] aes_block aes_invcipher(const aes_ctx& ctx, aes_block block);

// ECB with PKCS#7 padding, in place: the message grows by 1 to 16 bytes.
void aes_encrypt_with_known_key(std::vector<uint8_t>& message, const aes_128_key& key);

// Of the padding only the last byte is checked.
result aes_decrypt_with_known_key(std::vector<uint8_t>& message, const aes_128_key& key);

}  // namespace dravex
