// What the life cycle needs of the exports for small HTTP jobs. Core thread only.
#pragma once

namespace dravex {

// Forgets the jobs of the last run, whose end the engine's stop has seen to.
void reset_mini_http_count();

}  // namespace dravex
