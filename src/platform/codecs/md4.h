// MD4 (RFC 1320), the hash of eMule files and their parts. A context belongs to one thread at a time.
#pragma once

#include "platform/codecs/block_digest.h"

namespace dravex {

struct md4_algorithm {
  using state = std::array<uint32_t, 4>;
  static constexpr state INITIAL_STATE{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  static constexpr std::endian ORDER = std::endian::little;
  static void transform(state& words, const digest_block& block);
};

using md4_ctx = block_digest<md4_algorithm>;
using md4_digest = md4_ctx::digest;

void md4_update(md4_ctx& ctx, std::span<const uint8_t> data);

// Leaves the context ready for a new message.
[[nodiscard]] md4_digest md4_finish(md4_ctx& ctx);

[[nodiscard]] md4_digest md4_of(std::span<const uint8_t> data);

}  // namespace dravex
