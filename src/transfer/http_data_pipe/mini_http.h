// Small HTTP jobs: one GET or POST outside any download task, streamed to the caller's callback.
// Core thread only. A callback may start and close jobs, its own included.
#pragma once

#include <cstdint>

#include <dravex/mini_http.h>

#include "platform/result.h"

namespace dravex {

result init_mini_http();

// Closes every job, with its events.
void uninit_mini_http();

// These answer FAILURE while the module is not started. A job that does not start delivers no event.
result ka_http_get(const mini_http_request& request, uint32_t& job_id);
result ka_http_post(const mini_http_request& request, uint32_t& job_id);

// Gives back what the job has borrowed and reports its end, unless that has happened already. FAILURE for
// an unknown job; one that has ended is forgotten within half a second.
result ka_http_close(uint32_t job_id);

void ka_http_clear();

}  // namespace dravex
