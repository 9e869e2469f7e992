// The first half of a connect pass: takes stock of what the pipes have reported, and applies the retry
// policy to the resources of those that failed. Core thread only.
#pragma once

#include "core/connect_manager/connect_manager.h"

namespace dravex {

void cm_update_connect_status(connect_manager& cm);

[[nodiscard]] bool has_waited_for_retry(const resource& source);

// Servers come first in every pass while they are the majority of the idle resources.
void cm_reset_alternation(connect_manager& cm);

}  // namespace dravex
