// MD5 (RFC 1321), from which the service clients and eMule derive their keys. A context belongs to one thread
// at a time.
#pragma once

#include "platform/codecs/block_digest.h"

namespace dravex {

struct md5_algorithm {
  using state = std::array<uint32_t, 4>;
  static constexpr state INITIAL_STATE{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  static constexpr std::endian ORDER = std::endian::little;
  static void transform(state& words, const digest_block& block);
};

using md5_ctx = block_digest<md5_algorithm>;
using md5_digest = md5_ctx::digest;

void md5_update(md5_ctx& ctx, std::span<const uint8_t> data);

// Leaves the context ready for a new message.
[[nodiscard]] md5_digest md5_finish(md5_ctx& ctx);

[[nodiscard]] md5_digest md5_of(std::span<const uint8_t> data);

}  // namespace dravex
