// SHA-1 (FIPS 180-1) over a context that the caller owns. C++ linkage.
#pragma once

#include <array>
#include <cstdint>

#include <sorbel/export.h>

struct SHA1Context {
  std::array<uint32_t, 5> digest;  // word 0 holds the first four digest bytes, most significant first
  uint32_t length_low;             // bits hashed so far
  uint32_t length_high;
  std::array<uint8_t, 64> block;  // pending input
  int32_t block_index;
  int32_t computed;   // the padding has been applied
  int32_t corrupted;  // input after the result, or a message of 2^64 bits or more
};

SORBEL_API void SHA1Reset(SHA1Context& context);

// Takes nothing, and marks the context corrupted, once the result has been computed.
SORBEL_API void SHA1Input(SHA1Context& context, const uint8_t* bytes, uint32_t length);

// 1 with the hash in context.digest, or 0 for a corrupted context.
SORBEL_API int32_t SHA1Result(SHA1Context& context);

// The steps of SHA1Result and SHA1Input.
SORBEL_API void SHA1PadMessage(SHA1Context& context);
SORBEL_API void SHA1ProcessMessageBlock(SHA1Context& context);
