// The line through which a benchmark hands one figure to scripts/bench, which gathers the figures of every
// program into one table: what was measured, the engine's figure and its unit, and the figures of the peers
// that did the same work in the same run. The program's own lines stay for a reader who runs it alone.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace dravex::bench {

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
