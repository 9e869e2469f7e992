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

inline std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view text_of(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace dravex
