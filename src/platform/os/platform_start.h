// Reserving and releasing the memory zone that the whole library allocates from.
#pragma once

#include "platform/result.h"

namespace dravex {

// Reserves the zone once; later calls change nothing.
[[nodiscard]] result platform_start();
void platform_stop();
[[nodiscard]] bool platform_started();

}  // namespace dravex
