// The socket operations themselves, as the socket reactor's thread runs them. None of them blocks.
#pragma once

#include "platform/asyn_frame/messages.h"

namespace dravex {

enum class attempt { first, after_poll };

[[nodiscard]] bool is_read_side(const operation& parameter);

// WOULD_BLOCK means: poll, then try again.
result run_socket_operation(msg_info& info, attempt which);

}  // namespace dravex
