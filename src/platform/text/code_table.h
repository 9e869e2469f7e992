// The double-byte character sets. Their tables are written at build time by cmake/code_tables.py.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

namespace dravex {

// A code is its lead byte times 256 plus its trail byte; a unit is a 16-bit Unicode value.
struct code_table {
  static constexpr uint16_t NO_CHARACTER = 0xFFFF;

  std::span<const uint16_t> codes;    // ascending
  std::span<const uint16_t> units;    // one for each code
  std::span<const uint16_t> by_unit;  // the positions that have a character, ordered by it

  // Also true for the few codes of the set that have no character.
  [[nodiscard]] bool has_code(uint16_t code) const { return std::ranges::binary_search(codes, code); }

  [[nodiscard]] std::optional<char16_t> unit_of(uint16_t code) const {
    const auto found = std::ranges::lower_bound(codes, code);
    if (found == codes.end() || *found != code) return std::nullopt;
    const uint16_t unit = units[found - codes.begin()];
    return unit != NO_CHARACTER ? std::optional<char16_t>{unit} : std::nullopt;
  }

  [[nodiscard]] std::optional<uint16_t> code_of(char16_t unit) const {
    const auto found = std::ranges::lower_bound(by_unit, unit, {}, [this](uint16_t at) { return units[at]; });
    if (found == by_unit.end() || units[*found] != unit) return std::nullopt;
    return codes[*found];
  }
};

extern const code_table GBK_TABLE;
extern const code_table BIG5_TABLE;

[[nodiscard]] constexpr uint16_t double_byte_code(char lead, char trail) {
  return static_cast<uint16_t>(static_cast<uint8_t>(lead) << 8 | static_cast<uint8_t>(trail));
}

}  // namespace dravex
