// The line through which a benchmark hands one figure to scripts/bench, which gathers the figures of every
// program into one table: what was measured, the engine's figure and its unit, and the figures of the peers
// that did the same work in the same run. The program's own lines stay for a reader who runs it alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace dravex::bench {

// With DRAVEX_BENCH_QUICK set (scripts/bench --quick), a program does its work at a smaller size that still
// crosses the sizes where the engine changes gear, beside the same peers and with the same checks, so that a
// run of every program shows in a few minutes that each still ends and passes. A program that takes a few
// seconds in full has no smaller form. The quick form's figures are not the full form's.
inline bool quick_form() {
  static const bool quick = [] {
    const char* value = std::getenv("DRAVEX_BENCH_QUICK");
    return value != nullptr && *value != '\0';
  }();
  return quick;
}

// The full form's value, or the quick form's.
template <typename Value>
Value sized(Value full, Value quick) {
  return quick_form() ? quick : full;
}

// A size as a figure names it: "2 GiB", "64 MiB", "512 KiB", or bytes where it is no whole unit.
inline std::string size_text(uint64_t bytes) {
  constexpr std::string_view UNITS[] = {"bytes", "KiB", "MiB", "GiB"};
  constexpr unsigned UNIT_SHIFT = 10;
  size_t unit = 0;
  while (unit + 1 < std::size(UNITS) && bytes != 0 && bytes % (uint64_t{1} << UNIT_SHIFT) == 0) {
    bytes >>= UNIT_SHIFT;
    ++unit;
  }
  return std::to_string(bytes) + ' ' + std::string{UNITS[unit]};
}

struct peer_figure {
  std::string_view name;
  double value = 0;
};

// One line: "figure", then WHAT, VALUE and UNIT, then a NAME and VALUE for each peer, separated by tabs.
inline void report_figure(std::string_view what, double value, std::string_view unit,
                          std::initializer_list<peer_figure> peers = {}) {
  std::printf("figure\t%.*s\t%.6g\t%.*s", static_cast<int>(what.size()), what.data(), value,
              static_cast<int>(unit.size()), unit.data());
  for (const peer_figure& peer : peers)
    std::printf("\t%.*s\t%.6g", static_cast<int>(peer.name.size()), peer.name.data(), peer.value);
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace dravex::bench
