// The companion library's SHA-1.
#include <bit>
#include <cstddef>

#include <sorbel/sha1.h>

namespace {

constexpr std::array<uint32_t, 5> INITIAL_DIGEST{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr std::array<uint32_t, 4> ROUND_CONSTANTS{0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr int32_t LENGTH_OFFSET = 56;  // where the bit count goes in the last block
constexpr uint8_t END_OF_MESSAGE = 0x80;

// The default covers steps 20 to 39 and 60 to 79, which share the parity function and differ only
// in their constant.
uint32_t round_function(size_t round, uint32_t b, uint32_t c, uint32_t d) {
  switch (round / 20) {
    case 0: return (b & c) | (~b & d);
    case 2: return (b & c) | (b & d) | (c & d);
    default: return b ^ c ^ d;
  }
}

// There is no bounds check: whoever fills the block's last byte must run SHA1ProcessMessageBlock,
// which sets the index back to 0, before the next byte is put.
void put_byte(SHA1Context& context, uint8_t byte) {
  context.block[static_cast<size_t>(context.block_index++)] = byte;
}

}  // namespace

void SHA1Reset(SHA1Context& context) {
  context.digest = INITIAL_DIGEST;
  context.length_low = 0;
  context.length_high = 0;
  context.block_index = 0;
  context.computed = 0;
  context.corrupted = 0;
}

void SHA1Input(SHA1Context& context, const uint8_t* bytes, uint32_t length) {
  if (length == 0 || bytes == nullptr) return;
  // Once the digest has been taken the message is closed. More input marks the context corrupted,
  // and it stays so until SHA1Reset.
  if (context.computed != 0 || context.corrupted != 0) {
    context.corrupted = 1;
    return;
  }
  for (uint32_t i = 0; i < length && context.corrupted == 0; ++i) {
    put_byte(context, bytes[i]);
    context.length_low += 8;
    // The low word wraps to zero after 2^32 bits and carries into the high one. If that wraps too,
    // the length no longer fits in 64 bits and the context is given up.
    if (context.length_low == 0 && ++context.length_high == 0) context.corrupted = 1;
    if (context.block_index == static_cast<int32_t>(context.block.size())) SHA1ProcessMessageBlock(context);
  }
}

// Answers 1 when context.digest holds the result and 0 for a corrupted context. The computed flag
// keeps a repeated call from padding twice.
int32_t SHA1Result(SHA1Context& context) {
  if (context.corrupted != 0) return 0;
  if (context.computed == 0) {
    SHA1PadMessage(context);
    context.computed = 1;
  }
  return 1;
}

void SHA1PadMessage(SHA1Context& context) {
  // Decided before the end marker moves the index. With 55 bytes in the block the marker takes the
  // last free place before the length; with 56 the length needs a block of its own.
  const bool needs_another_block = context.block_index >= LENGTH_OFFSET;
  put_byte(context, END_OF_MESSAGE);
  if (needs_another_block) {
    while (context.block_index < static_cast<int32_t>(context.block.size())) put_byte(context, 0);
    SHA1ProcessMessageBlock(context);
  }
  while (context.block_index < LENGTH_OFFSET) put_byte(context, 0);
  // High word first and highest byte first. These 8 bytes bring the index from 56 to 64, a full
  // block.
  for (const uint32_t word : {context.length_high, context.length_low}) {
    for (int shift = 24; shift >= 0; shift -= 8) put_byte(context, static_cast<uint8_t>(word >> shift));
  }
  SHA1ProcessMessageBlock(context);
}

void SHA1ProcessMessageBlock(SHA1Context& context) {
  std::array<uint32_t, 80> schedule{};
  for (size_t t = 0; t < 16; ++t) {
    for (size_t b = 0; b < 4; ++b) schedule[t] = schedule[t] << 8 | context.block[4 * t + b];
  }
  for (size_t t = 16; t < schedule.size(); ++t) {
    // The rotation by one bit is what sets SHA-1 apart from SHA-0; without it the digests would
    // not match.
    schedule[t] = std::rotl(schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16], 1);
  }
  auto [a, b, c, d, e] = context.digest;
  for (size_t t = 0; t < schedule.size(); ++t) {
    const uint32_t next =
        std::rotl(a, 5) + round_function(t, b, c, d) + e + schedule[t] + ROUND_CONSTANTS[t / 20];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  const std::array<uint32_t, 5> added{a, b, c, d, e};
  for (size_t i = 0; i < added.size(); ++i) context.digest[i] += added[i];
  context.block_index = 0;
}
