// MD4.
#include "platform/codecs/md4.h"

namespace dravex {
namespace {

constexpr size_t STEPS = 48;
constexpr size_t STEPS_PER_ROUND = 16;
constexpr std::array<uint32_t, 3> ROUND_CONSTANTS{0, 0x5A827999, 0x6ED9EBA1};
constexpr std::array<std::array<int, 4>, 3> ROTATIONS{{{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}}};
// Each row names every word of the block once, so a round consumes the whole block in its own
// order.
constexpr std::array<std::array<uint8_t, STEPS_PER_ROUND>, 3> WORD_ORDER{{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
    {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15},
}};

}  // namespace

void md4_algorithm::transform(state& words, const digest_block& block) {
  // These are copies: `words` must keep the old state until the final addition.
  auto [a, b, c, d] = words;
#pragma GCC unroll 48
  for (size_t step = 0; step < STEPS; ++step) {
    const size_t round = step / STEPS_PER_ROUND;
    const uint32_t mixed = round == 0 ? choose(b, c, d) : round == 1 ? majority(b, c, d) : b ^ c ^ d;
    const uint32_t sum =
        a + mixed + block[WORD_ORDER[round][step % STEPS_PER_ROUND]] + ROUND_CONSTANTS[round];
    // The registers move along by one place per step, which lets a single expression serve all 48
    // steps. `sum` is taken first because it needs the old `a`.
    a = d;
    d = c;
    c = b;
    b = std::rotl(sum, ROTATIONS[round][step % 4]);
  }
  // Adding the old state, modulo 2^32, chains this block to the ones before it.
  words = {words[0] + a, words[1] + b, words[2] + c, words[3] + d};
}

void md4_update(md4_ctx& ctx, std::span<const uint8_t> data) {
  ctx.update(data);
}

md4_digest md4_finish(md4_ctx& ctx) {
  return ctx.finish();
}

md4_digest md4_of(std::span<const uint8_t> data) {
  return md4_ctx::of(data);
}

}  // namespace dravex
