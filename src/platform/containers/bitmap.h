// An array of bits in one of two orders: most significant bit first, which makes its bytes BitTorrent's bit
// field, or least significant first in the emule forms. A bitmap belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace dravex {

class bitmap {
 public:
  bitmap() = default;
  explicit bitmap(uint32_t bit_count) { resize(bit_count); }

  // Clears every bit, also when the count shrinks.
  void resize(uint32_t bit_count);

  // FAILURE unless the bytes are exactly as many as the count needs.
  result from_bits(std::span<const uint8_t> bytes, uint32_t bit_count);

  [[nodiscard]] uint32_t bit_count() const { return bit_count_; }
  [[nodiscard]] std::span<const uint8_t> bits() const { return bytes_; }

  // Beyond the count a read answers false and a write FAILURE.
  [[nodiscard]] bool at(uint32_t index) const;
  [[nodiscard]] bool emule_at(uint32_t index) const;
  result set(uint32_t index, bool value);
  result emule_set(uint32_t index, bool value);

  [[nodiscard]] bool all_none() const;

  // From first to last inclusive; false when either lies beyond the count.
  [[nodiscard]] bool range_is_all_set(uint32_t first, uint32_t last) const;

  // Clears the bits that the other lacks. FAILURE unless both have the same count, above zero.
  result adjust(const bitmap& other);

  bool operator==(const bitmap&) const = default;

 private:
  [[nodiscard]] bool test(uint32_t index, uint8_t mask) const;
  result assign(uint32_t index, uint8_t mask, bool value);

  std::vector<uint8_t> bytes_;
  uint32_t bit_count_ = 0;
};

// The next three answer INVALID_ARGUMENT for an empty operand, and for counts that do not match as stated.

// The counts are equal.
result bitmap_xor(const bitmap& a, const bitmap& b, bitmap& difference);

// The destination is at least as long, and keeps its count and its further bytes.
result bitmap_copy(const bitmap& source, bitmap& destination);

// `b` is at least as long. The order is -1, 0 or 1, by the bytes that `a` has.
result bitmap_compare(const bitmap& a, const bitmap& b, int& order);

// Compares the whole bytes from bit `from` on. Empty bitmaps, and ones of different counts, are never equal.
[[nodiscard]] bool bitmap_is_equal(const bitmap& a, const bitmap& b, uint32_t from);

}  // namespace dravex
