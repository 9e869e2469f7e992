// One small HTTP job. It stands in for a task's data manager, and turns what its pipe asks and delivers into
// events for the caller. Core thread only.
//
// The caller's memory is only ever copied from and to, within an event, so it can be given back at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <dravex/mini_http.h>

#include "core/connect_manager/pipe_interface.h"
#include "transfer/http_data_pipe/http_data_pipe.h"

namespace dravex {

enum class http_method : uint8_t { GET, POST };

// It must stay where it is, and outlive the event in which it is closed.
struct mini_http_job {
  uint32_t id = 0;
  mini_http_callback callback = nullptr;
  void* user_data = nullptr;
  uint32_t start_time = 0;
  uint32_t timeout = 0;  // seconds

  std::unique_ptr<http_resource> server;
  pipe_interface interface;
  http_pipe_ptr pipe;  // null once it is closed

  std::optional<std::span<uint8_t>> lent_post_block;
  std::optional<std::span<uint8_t>> lent_recv_buffer;
  uint64_t received = 0;
  uint64_t file_size = 0;  // 0 while unknown
  bool finish_reported = false;
};

// The job has its id. A failure delivers no event.
result mini_http_start(mini_http_job& job, const mini_http_request& request, http_method method);

// It is complete, has failed, or has run out of time.
[[nodiscard]] bool mini_http_is_over(const mini_http_job& job);

// Closes the pipe, gives back what is lent, and reports the end unless that has happened.
void mini_http_close(mini_http_job& job);

}  // namespace dravex
