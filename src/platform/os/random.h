// Pseudo-random numbers from a generator of our own, so that the host's rand() is left alone. Any thread.
#pragma once

#include <cstdint>

namespace dravex {

// Without this call the generator is seeded by the system.
void ka_srand(uint32_t seed);

// A number below 2^31.
[[nodiscard]] uint32_t ka_rand();

}  // namespace dravex
