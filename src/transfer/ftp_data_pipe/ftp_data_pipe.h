// Downloads from FTP servers, in passive mode and without TLS. The core reaches them through the rows that
// this module registers for their resources and pipes. Core thread only.
#pragma once

#include "platform/result.h"

namespace dravex {

// The module needs no stop.
result init_ftp_pipe_module();

}  // namespace dravex
