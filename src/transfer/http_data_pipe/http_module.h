// Makes HTTP servers and their pipes known to the download core. Core thread only.
#pragma once

#include "platform/result.h"

namespace dravex {

// There is nothing to stop: every pipe and resource has an owner.
result init_http_pipe_module();

}  // namespace dravex
