// Bit arrays in either bit order.
#include "platform/containers/bitmap.h"

#include <algorithm>
#include <functional>

namespace dravex {
namespace {

constexpr uint32_t BYTE_BITS = 8;

constexpr size_t bytes_for(uint32_t bit_count) {
  // Widening first keeps a count near the 32-bit limit from wrapping. 9 bits need (9 + 7) / 8 = 2
  // bytes.
  return (size_t{bit_count} + BYTE_BITS - 1) / BYTE_BITS;
}

constexpr uint8_t ordinary_mask(uint32_t index) {
  // Bit 10 is 0x20 of byte 1 here, and 0x04 of the same byte in `emule_mask`.
  return static_cast<uint8_t>(0x80 >> index % BYTE_BITS);
}

constexpr uint8_t emule_mask(uint32_t index) {
  return static_cast<uint8_t>(1 << index % BYTE_BITS);
}

bool same_count(const bitmap& a, const bitmap& b) {
  // Two empty bitmaps do not match, so the operations built on this refuse them.
  return a.bit_count() != 0 && a.bit_count() == b.bit_count();
}

bool fits_into(const bitmap& a, const bitmap& b) {
  return a.bit_count() != 0 && a.bit_count() <= b.bit_count();
}

}  // namespace

void bitmap::resize(uint32_t bit_count) {
  bytes_.assign(bytes_for(bit_count), 0);
  bit_count_ = bit_count;
}

result bitmap::from_bits(std::span<const uint8_t> bytes, uint32_t bit_count) {
  if (bytes.size() != bytes_for(bit_count)) return FAILURE;
  // The new vector is complete before it replaces the old one, so `bytes` may view this bitmap's
  // own storage. Bits past the count in the last byte are kept as given, and whole-byte operations
  // see them.
  bytes_ = std::vector(bytes.begin(), bytes.end());
  bit_count_ = bit_count;
  return SUCCESS;
}

bool bitmap::at(uint32_t index) const {
  return test(index, ordinary_mask(index));
}

bool bitmap::emule_at(uint32_t index) const {
  return test(index, emule_mask(index));
}

result bitmap::set(uint32_t index, bool value) {
  return assign(index, ordinary_mask(index), value);
}

result bitmap::emule_set(uint32_t index, bool value) {
  return assign(index, emule_mask(index), value);
}

bool bitmap::all_none() const {
  return std::ranges::all_of(bytes_, std::logical_not{});
}

bool bitmap::range_is_all_set(uint32_t first, uint32_t last) const {
  if (first >= bit_count_ || last >= bit_count_) return false;
  // Only the first and last byte need a partial mask, and both masks apply when they are the same
  // byte. Bits 3 to 12 want 0x1F of byte 0 and 0xF8 of byte 1. The masks follow the
  // most-significant-first order. A `first` after `last`, both within the count, answers true.
  for (uint32_t byte = first / BYTE_BITS; byte <= last / BYTE_BITS; ++byte) {
    uint8_t wanted = UINT8_MAX;
    if (byte == first / BYTE_BITS) wanted &= UINT8_MAX >> first % BYTE_BITS;
    if (byte == last / BYTE_BITS) wanted &= UINT8_MAX << (BYTE_BITS - 1 - last % BYTE_BITS);
    if ((bytes_[byte] & wanted) != wanted) return false;
  }
  return true;
}

result bitmap::adjust(const bitmap& other) {
  if (!same_count(*this, other)) return FAILURE;
  std::ranges::transform(bytes_, other.bytes_, bytes_.begin(), std::bit_and<uint8_t>{});
  return SUCCESS;
}

bool bitmap::test(uint32_t index, uint8_t mask) const {
  // The count is checked first, because the byte index is valid only below it.
  return index < bit_count_ && (bytes_[index / BYTE_BITS] & mask) != 0;
}

result bitmap::assign(uint32_t index, uint8_t mask, bool value) {
  if (index >= bit_count_) return FAILURE;
  uint8_t& byte = bytes_[index / BYTE_BITS];
  byte = value ? byte | mask : byte & ~mask;
  return SUCCESS;
}

result bitmap_xor(const bitmap& a, const bitmap& b, bitmap& difference) {
  if (!same_count(a, b)) return INVALID_ARGUMENT;
  // The result is built apart, so `difference` may be one of the operands.
  std::vector<uint8_t> bytes(a.bits().size());
  std::ranges::transform(a.bits(), b.bits(), bytes.begin(), std::bit_xor<uint8_t>{});
  return difference.from_bits(bytes, a.bit_count());
}

result bitmap_copy(const bitmap& source, bitmap& destination) {
  if (!fits_into(source, destination)) return INVALID_ARGUMENT;
  std::vector bytes(destination.bits().begin(), destination.bits().end());
  // Whole bytes are copied: a source of 10 bits replaces the first two bytes of the destination,
  // including the six bits past its own count.
  std::ranges::copy(source.bits(), bytes.begin());
  return destination.from_bits(bytes, destination.bit_count());
}

result bitmap_compare(const bitmap& a, const bitmap& b, int& order) {
  if (!fits_into(a, b)) return INVALID_ARGUMENT;
  // `a` is no longer than `b`, so reaching the end of `a` means that all its bytes agree.
  // Otherwise the first differing byte decides, and `b` being longer does not count.
  const auto [in_a, in_b] = std::ranges::mismatch(a.bits(), b.bits());
  order = in_a == a.bits().end() ? 0 : *in_a > *in_b ? 1 : -1;
  return SUCCESS;
}

bool bitmap_is_equal(const bitmap& a, const bitmap& b, uint32_t from) {
  // Rounding up skips the byte that `from` falls into, unless it starts one: from bit 10 the
  // comparison begins at byte 2. The minimum keeps the subspan in bounds, so a `from` past the end
  // leaves nothing to compare and equal counts suffice.
  const size_t skipped = std::min(bytes_for(from), a.bits().size());
  return same_count(a, b) && std::ranges::equal(a.bits().subspan(skipped), b.bits().subspan(skipped));
}

}  // namespace dravex
