// Byte sizes, and the views between text and bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace dravex {

consteval uint64_t operator""_KiB(unsigned long long count) {
  return count << 10;
}
consteval uint64_t operator""_MiB(unsigned long long count) {
  return count << 20;
}
consteval uint64_t operator""_GiB(unsigned long long count) {
  return count << 30;
}

// The two 32-bit words that the C interface carries a 64-bit number in.
constexpr uint32_t low_word(uint64_t value) {
  return static_cast<uint32_t>(value);
}
constexpr uint32_t high_word(uint64_t value) {
  return static_cast<uint32_t>(value >> 32U);
}
constexpr uint64_t join_words(uint32_t low, uint32_t high) {
  return uint64_t{high} << 32U | low;
}

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_of(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace dravex
