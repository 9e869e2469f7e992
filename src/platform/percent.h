// Shares of a whole, given in percent. Any thread.
#pragma once

#include <cstdint>

namespace dravex {

inline constexpr uint32_t WHOLE_PERCENT = 100;

// Rounds down; the product is taken in 64 bits.
constexpr uint64_t percent_of(uint64_t whole, uint64_t percent) {
  return whole * percent / WHOLE_PERCENT;
}

}  // namespace dravex
