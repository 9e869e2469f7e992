// The file operations themselves, as the file workers run them. They block.
#pragma once

#include <functional>

#include "platform/asyn_frame/messages.h"

namespace dravex {

// Pre-sizing asks `is_wanted` between its steps, and answers CANCELLED when it gives up.
result run_file_operation(msg_info& info, const std::function<bool()>& is_wanted);

}  // namespace dravex
