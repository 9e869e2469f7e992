// The steps of an HTTP pipe, shared by the files that implement it. Core thread only.
//
// A step ends by starting whatever comes next, or answers the code with which the pipe fails. Any call to the
// pipe's owner may close the pipe and destroy its resource, so http_pipe_check_open follows each of them.
#pragma once

#include <string_view>
#include <utility>

#include "platform/assert.h"
#include "transfer/http_data_pipe/http_data_pipe.h"

namespace dravex {

// The connection: http_data_pipe.cpp.

result http_pipe_check_open(const http_data_pipe& pipe);
void http_pipe_failure_exit(http_data_pipe& pipe, result code);

// Every way into the pipe's code leads through here. The pipe may be gone afterwards.
template <typename Step>
result http_pipe_run(http_data_pipe& pipe, Step step) {
  ++pipe.running_steps;
  const result code = step();
  if (code != SUCCESS && !pipe.closed_self) http_pipe_failure_exit(pipe, code);
  DRAVEX_ASSERT(pipe.running_steps > 0);
  const auto freed_on_return = --pipe.running_steps == 0 ? std::move(pipe.closed_self) : nullptr;
  return code;
}

// Makes a callback of a step that takes the pipe and then the callback's arguments.
template <typename... Arguments>
auto http_pipe_callback(http_data_pipe& pipe, result (*step)(http_data_pipe&, Arguments...)) {
  return [&pipe, step](Arguments... arguments) {
    ignore_result(http_pipe_run(pipe, [&] { return step(pipe, std::move(arguments)...); }));
  };
}

// Both drop the exchange under way.
void http_pipe_close_connection(http_data_pipe& pipe);
result http_pipe_reconnect(http_data_pipe& pipe);

// The task's size, or the server's for an owner that keeps none. 0 while unknown.
[[nodiscard]] uint64_t http_pipe_get_file_size(const http_data_pipe& pipe);

// A server without ranges is read from the given unit to its end, whatever was assigned.
void http_pipe_follow_range_support(http_data_pipe& pipe, uint32_t first_unit);

// The request, and the response up to its header: http_exchange.cpp.

result http_pipe_send_request(http_data_pipe& pipe);

// What the header says: http_response.cpp.

// Follows a redirect, tries another form of the path, or sets the exchange up for the body and says so.
result http_pipe_parse_response(http_data_pipe& pipe, const http_response_header& header,
                                std::string_view early_body, bool& accepted);

// Whether the body is the part of the file that was asked for: http_file_extent.cpp.

result http_pipe_settle_extent(http_data_pipe& pipe, const http_response_header& header);
result http_pipe_set_file_size(http_data_pipe& pipe, uint64_t size);

// The body: http_body.cpp.

[[nodiscard]] bool http_is_error_page(std::string_view body_start);
result http_pipe_parse_body(http_data_pipe& pipe, std::string_view input);

// Hands over the incomplete unit of a failing job.
void http_pipe_force_put_data(http_data_pipe& pipe);

}  // namespace dravex
