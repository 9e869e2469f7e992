// What the command handlers keep for others. Any thread.
#pragma once

#include <cstdint>

namespace dravex {

// The CDN line that command 14 chose (0 none, 1 to 4), which the pick-code requests carry.
[[nodiscard]] uint32_t mc_cdn_type();

}  // namespace dravex
