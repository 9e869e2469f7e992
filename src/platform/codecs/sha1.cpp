// SHA-1.
#include "platform/codecs/sha1.h"

namespace dravex {
namespace {

constexpr size_t STEPS = 80;
constexpr size_t STEPS_PER_ROUND = 20;
constexpr std::array<uint32_t, 4> ROUND_CONSTANTS{0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

}  // namespace

void sha1_algorithm::transform(state& words, const digest_block& block) {
  auto [a, b, c, d, e] = words;
  digest_block schedule = block;  // the last sixteen words, as a ring
#pragma GCC unroll 80
  // Each step reads or derives its message word, mixes it in and shifts the five registers along
  // by one place.
  for (size_t step = 0; step < STEPS; ++step) {
    const auto earlier = [&](size_t distance) -> uint32_t& {
      return schedule[(step - distance) % block.size()];
    };
    uint32_t& word = earlier(0);
    // `earlier(16)` is the same slot as `word`, so the oldest word is read and then overwritten.
    // Step 16 combines slots 13, 8, 2 and 0 into slot 0. The first sixteen steps use the block as
    // it is; there `step - distance` would go below zero.
    if (step >= block.size()) word = std::rotl(earlier(3) ^ earlier(8) ^ earlier(14) ^ earlier(16), 1);

    const size_t round = step / STEPS_PER_ROUND;
    const uint32_t mixed = round == 0 ? choose(b, c, d) : round == 2 ? majority(b, c, d) : b ^ c ^ d;
    // This needs the old `a` and `e`, so it comes before the registers move.
    const uint32_t sum = std::rotl(a, 5) + mixed + e + word + ROUND_CONSTANTS[round];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = sum;
  }
  words = {words[0] + a, words[1] + b, words[2] + c, words[3] + d, words[4] + e};
}

void sha1_update(sha1_ctx& ctx, std::span<const uint8_t> data) {
  ctx.update(data);
}

sha1_digest sha1_finish(sha1_ctx& ctx) {
  return ctx.finish();
}

sha1_digest sha1_of(std::span<const uint8_t> data) {
  return sha1_ctx::of(data);
}

}  // namespace dravex
