// Arithmetic on 768-bit numbers: to bytes and back, and Montgomery modular exponentiation.
#include "emule/emule_obfuscation_number.h"

#include <algorithm>

namespace dravex {
namespace {

// Raises a 768-bit number to a power under an odd modulus, and converts such numbers from and to
// big-endian bytes. An exponentiation first derives constants from the modulus, then brings the
// base into Montgomery form, squares and multiplies there, and finally takes the form off again.
// Intermediate values have a 25th digit for the bits that overflow 768, and are brought back below
// the modulus before that digit is dropped.
constexpr size_t N = DH768_DIGITS;
constexpr uint32_t DIGIT_BITS = 32;

// Montgomery arithmetic with R = 2^768: one multiplication costs no division, which keeps a handshake to a
// few hundred products of 24 digits.
struct montgomery {
  dh768_number modulus;
  uint32_t inverse;  // -modulus^-1 mod 2^32
  dh768_number r2;   // R^2 mod modulus
};

// Compares from the top digit down. Equal counts as at least, so that the modulus itself is
// reduced to 0.
bool at_least(const std::array<uint32_t, N + 1>& value, const dh768_number& modulus) {
  if (value[N] != 0) return true;
  for (size_t i = N; i-- > 0;) {
    if (value[i] != modulus[i]) return value[i] > modulus[i];
  }
  return true;
}

// Needs a value no smaller than the modulus. A digit that goes below zero wraps in 64 bits and
// sets bit 63, which is the borrow: 0 - 1 stores 0xFFFFFFFF and borrows 1 from the next digit.
void subtract(std::array<uint32_t, N + 1>& value, const dh768_number& modulus) {
  uint64_t borrow = 0;
  for (size_t i = 0; i < N; ++i) {
    const uint64_t difference = uint64_t{value[i]} - modulus[i] - borrow;
    value[i] = static_cast<uint32_t>(difference);
    borrow = (difference >> 63U) & 1U;
  }
  value[N] -= static_cast<uint32_t>(borrow);
}

// a * b / R mod modulus, for b below the modulus and a below R.
dh768_number multiply(const montgomery& m, const dh768_number& a, const dh768_number& b) {
  std::array<uint32_t, N + 2> t{};
  for (size_t i = 0; i < N; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < N; ++j) {
      // Cannot overflow: with every operand at 2^32 - 1 the sum is exactly 2^64 - 1.
      const uint64_t sum = t[j] + uint64_t{a[j]} * b[i] + carry;
      t[j] = static_cast<uint32_t>(sum);
      carry = sum >> DIGIT_BITS;
    }
    uint64_t sum = t[N] + carry;
    t[N] = static_cast<uint32_t>(sum);
    t[N + 1] = static_cast<uint32_t>(sum >> DIGIT_BITS);

    // Chosen so that adding factor * modulus clears the lowest digit. With a lowest modulus digit
    // of 3 the inverse is 0x55555555; for t[0] = 5 the factor is 0xAAAAAAA9, and 5 + 3 * factor is
    // 0x200000000: low digit 0, carry 2.
    const uint32_t factor = t[0] * m.inverse;
    carry = (t[0] + uint64_t{factor} * m.modulus[0]) >> DIGIT_BITS;
    for (size_t j = 1; j < N; ++j) {
      sum = t[j] + uint64_t{factor} * m.modulus[j] + carry;
      // Storing one place lower drops the cleared digit, a division by 2^32; the 24 rounds
      // together divide by R.
      t[j - 1] = static_cast<uint32_t>(sum);
      carry = sum >> DIGIT_BITS;
    }
    sum = t[N] + carry;
    t[N - 1] = static_cast<uint32_t>(sum);
    t[N] = t[N + 1] + static_cast<uint32_t>(sum >> DIGIT_BITS);
  }
  std::array<uint32_t, N + 1> reduced{};
  std::copy_n(t.begin(), N + 1, reduced.begin());
  // The result is below twice the modulus, so one subtraction is enough.
  if (at_least(reduced, m.modulus)) subtract(reduced, m.modulus);
  dh768_number out{};
  std::copy_n(reduced.begin(), N, out.begin());
  return out;
}

montgomery prepare(const dh768_number& modulus) {
  montgomery m{.modulus = modulus, .inverse = 0, .r2 = {}};
  uint32_t inverse = modulus[0];  // right to 3 bits for any odd number; each step doubles that
  // The correct low bits go 3, 6, 12, 24, 48, which covers all 32; a further step leaves a correct
  // inverse unchanged.
  for (int step = 0; step < 5; ++step) inverse *= 2 - modulus[0] * inverse;
  m.inverse = 0U - inverse;

  // 2^1536 mod modulus, by doubling 1.
  std::array<uint32_t, N + 1> value{};
  value[0] = 1;
  for (size_t bit = 0; bit < 2 * N * DIGIT_BITS; ++bit) {
    uint32_t carry = 0;
    for (size_t i = 0; i <= N; ++i) {
      const uint32_t next = value[i] >> (DIGIT_BITS - 1);
      value[i] = value[i] << 1U | carry;
      carry = next;
    }
    // The value was below the modulus before doubling, so one subtraction brings it back.
    if (at_least(value, modulus)) subtract(value, modulus);
  }
  std::copy_n(value.begin(), N, m.r2.begin());
  return m;
}

}  // namespace

dh768_number dh768_decode(std::span<const uint8_t, DH768_BYTES> big_endian) {
  dh768_number number{};
  for (size_t i = 0; i < DH768_BYTES; ++i) {
    // The first byte lands in the top of digit 23 (from_low 95, shift 24), the last in the bottom
    // of digit 0.
    const size_t from_low = DH768_BYTES - 1 - i;
    number[from_low / 4] |= uint32_t{big_endian[i]} << (8 * (from_low % 4));
  }
  return number;
}

std::array<uint8_t, DH768_BYTES> dh768_encode(const dh768_number& number) {
  std::array<uint8_t, DH768_BYTES> bytes{};
  for (size_t i = 0; i < DH768_BYTES; ++i) {
    const size_t from_low = DH768_BYTES - 1 - i;
    bytes[i] = static_cast<uint8_t>(number[from_low / 4] >> (8 * (from_low % 4)));
  }
  return bytes;
}

dh768_number dh768_mod_exp(const dh768_number& base, std::span<const uint32_t> exponent,
                           const dh768_number& modulus) {
  const montgomery m = prepare(modulus);
  // The base goes first because only the first operand may exceed the modulus.
  const dh768_number base_form = multiply(m, base, m.r2);
  dh768_number one{};
  one[0] = 1;
  dh768_number accumulator = multiply(m, one, m.r2);  // R mod modulus
  for (size_t digit = exponent.size(); digit-- > 0;) {
    for (uint32_t bit = DIGIT_BITS; bit-- > 0;) {
      // Takes exponent bits from the top: for 5, binary 101, the power goes 1, 2, 4 and then 5.
      // Leading zero bits only square 1, and an exponent of 0 gives 1.
      accumulator = multiply(m, accumulator, accumulator);
      if ((exponent[digit] >> bit & 1U) != 0) accumulator = multiply(m, accumulator, base_form);
    }
  }
  // Multiplying by a plain 1 divides by R once more, which takes the result out of Montgomery
  // form.
  return multiply(m, one, accumulator);
}

}  // namespace dravex
