// What MD4, MD5 and SHA-1 share: 64-byte blocks, and padding that ends with the length in bits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace dravex {

inline constexpr size_t DIGEST_BLOCK_SIZE = 64;
using digest_block = std::array<uint32_t, DIGEST_BLOCK_SIZE / sizeof(uint32_t)>;

// Bit by bit: y where x is set, else z.
[[nodiscard]] constexpr uint32_t choose(uint32_t x, uint32_t y, uint32_t z) {
  return z ^ (x & (y ^ z));
}

[[nodiscard]] constexpr uint32_t majority(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (z & (x | y));
}

// An Algorithm gives its INITIAL_STATE, the ORDER of the bytes in a word, and transform(state, block).
template <typename Algorithm>
class block_digest {
 public:
  using digest = std::array<uint8_t, sizeof(Algorithm::INITIAL_STATE)>;

  void update(std::span<const uint8_t> data) {
    while (!data.empty()) {
      const size_t waiting = count_ % DIGEST_BLOCK_SIZE;
      const auto piece = data.first(std::min(data.size(), DIGEST_BLOCK_SIZE - waiting));
      if (piece.size() == DIGEST_BLOCK_SIZE) {
        absorb(piece.data());
      } else {
        std::ranges::copy(piece, buffer_.begin() + waiting);
        if (waiting + piece.size() == DIGEST_BLOCK_SIZE) absorb(buffer_.data());
      }
      count_ += piece.size();
      data = data.subspan(piece.size());
    }
  }

  // Leaves the context ready for a new message.
  [[nodiscard]] digest finish() {
    static constexpr std::array<uint8_t, DIGEST_BLOCK_SIZE> PADDING{0x80};
    std::array<uint8_t, sizeof count_> length{};
    store(count_ * 8, length.data());
    update(std::span{PADDING}.first(DIGEST_BLOCK_SIZE - (count_ + length.size()) % DIGEST_BLOCK_SIZE));
    update(length);

    digest bytes{};
    for (size_t i = 0; i < state_.size(); ++i) store(state_[i], &bytes[i * sizeof(uint32_t)]);
    *this = {};
    return bytes;
  }

  [[nodiscard]] static digest of(std::span<const uint8_t> data) {
    block_digest context;
    context.update(data);
    return context.finish();
  }

 private:
  static constexpr bool LITTLE = Algorithm::ORDER == std::endian::little;

  template <typename Word>
  static void store(Word word, uint8_t* bytes) {
    for (size_t i = 0; i < sizeof word; ++i) {
      bytes[LITTLE ? i : sizeof word - 1 - i] = static_cast<uint8_t>(word >> (8 * i));
    }
  }

  void absorb(const uint8_t* bytes) {
    digest_block block;
    for (uint32_t& word : block) {
      const uint32_t a = bytes[0], b = bytes[1], c = bytes[2], d = bytes[3];
      word = LITTLE ? a | b << 8 | c << 16 | d << 24 : a << 24 | b << 16 | c << 8 | d;
      bytes += sizeof word;
    }
    Algorithm::transform(state_, block);
  }

  typename Algorithm::state state_ = Algorithm::INITIAL_STATE;
  uint64_t count_ = 0;
  std::array<uint8_t, DIGEST_BLOCK_SIZE> buffer_{};
};

}  // namespace dravex
