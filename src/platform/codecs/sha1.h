// SHA-1 (FIPS 180), the hash of content identifiers and torrents. A context belongs to one thread at a time.
#pragma once

#include "platform/codecs/block_digest.h"

namespace dravex {

struct sha1_algorithm {
  using state = std::array<uint32_t, 5>;
  static constexpr state INITIAL_STATE{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  static constexpr std::endian ORDER = std::endian::big;
  static void transform(state& words, const digest_block& block);
};

using sha1_ctx = block_digest<sha1_algorithm>;
using sha1_digest = sha1_ctx::digest;

void sha1_update(sha1_ctx& ctx, std::span<const uint8_t> data);

// Leaves the context ready for a new message.
[[nodiscard]] sha1_digest sha1_finish(sha1_ctx& ctx);

[[nodiscard]] sha1_digest sha1_of(std::span<const uint8_t> data);

}  // namespace dravex
