// RC4.
#include "platform/codecs/rc4.h"

#include <cassert>
#include <numeric>
#include <utility>

namespace dravex {
namespace {

constexpr size_t DROPPED_BYTES = 1024;

uint8_t next_key_byte(rc4_key& state) {
  // `x` and `y` are bytes, so they wrap at 256 and cannot index outside the permutation.
  uint8_t& at_x = state.permutation[++state.x];
  state.y += at_x;
  uint8_t& at_y = state.permutation[state.y];
  std::swap(at_x, at_y);
  return state.permutation[static_cast<uint8_t>(at_x + at_y)];
}

}  // namespace

rc4_key rc4_init_key(std::span<const uint8_t> key) {
  assert(!key.empty());
  rc4_key state;
  std::iota(state.permutation.begin(), state.permutation.end(), 0);
  uint8_t other = 0;
  for (size_t i = 0; i < state.permutation.size(); ++i) {
    // A short key repeats over the 256 entries. An empty one would make the modulo divide by zero.
    other += key[i % key.size()] + state.permutation[i];
    std::swap(state.permutation[i], state.permutation[other]);
  }
  rc4_skip(state, DROPPED_BYTES);
  return state;
}

void rc4_crypt(rc4_key& state, std::span<uint8_t> data) {
  // Each byte advances the state by one step, so two calls on consecutive pieces equal one call on
  // the whole, and both ends must stay in step.
  for (uint8_t& byte : data) byte ^= next_key_byte(state);
}

void rc4_skip(rc4_key& state, size_t count) {
  for (; count > 0; --count) next_key_byte(state);
}

}  // namespace dravex
