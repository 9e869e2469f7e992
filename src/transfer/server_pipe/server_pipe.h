// What the HTTP and the FTP pipe have in common. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/connect_manager/data_pipe.h"

namespace dravex {

struct server_resource : resource {
  using resource::resource;

  bool is_origin = false;
};

// Any other server is a mirror, whose file must have the size that the task knows.
[[nodiscard]] bool may_set_file_size(const server_resource& server);

// Tells the dispatcher that the pipe can fetch any part of a file of this size, and nothing else.
void offer_whole_file(data_pipe& pipe, uint64_t file_size);

// How long a pipe of this speed, in bytes per second, waits before it asks for a buffer again.
[[nodiscard]] std::chrono::milliseconds get_buffer_wait_timeout(uint32_t speed);

// Keeps the code for the retry policy. When the origin is on its last try, the task looks for other sources.
void record_server_failure(const data_pipe& pipe, server_resource& server, result code);

}  // namespace dravex
