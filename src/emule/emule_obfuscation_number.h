// The 768-bit numbers of the obfuscated server link: big-endian bytes to digits and back, and the modular
// exponentiation of its key exchange. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace dravex {

inline constexpr size_t DH768_BYTES = 96;
inline constexpr size_t DH768_DIGITS = DH768_BYTES / 4;

// Least significant digit first.
using dh768_number = std::array<uint32_t, DH768_DIGITS>;

[[nodiscard]] dh768_number dh768_decode(std::span<const uint8_t, DH768_BYTES> big_endian);
[[nodiscard]] std::array<uint8_t, DH768_BYTES> dh768_encode(const dh768_number& number);

// base ^ exponent mod modulus, for an odd modulus whose top digit is not 0. The base may exceed the modulus;
// the exponent's digits come least significant first.
[[nodiscard]] dh768_number dh768_mod_exp(const dh768_number& base, std::span<const uint32_t> exponent,
                                         const dh768_number& modulus);

}  // namespace dravex
