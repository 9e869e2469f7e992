// The resource-query module's start and stop, for the core's start table. Core thread only.
#pragma once

#include "platform/result.h"

namespace dravex {

// Fills the unset secrets of the settings and builds the enrolment, which it drops.
result init_res_query_module();
void uninit_res_query_module();

}  // namespace dravex
