// One connection to an HTTP server that fetches the ranges it is given, one request for each, and hands the
// data to its pipe interface unit by unit. Core thread only.
//
// The server is not trusted: a unit is handed over only when it is known to lie where the pipe says, and a
// size is reported only when the server declared it or the body really ended there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/connect_manager/data_pipe.h"
#include "core/data_manager/data_buffer.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/speed_calculator.h"
#include "transfer/http_data_pipe/http_chunks.h"
#include "transfer/http_data_pipe/http_request.h"
#include "transfer/http_data_pipe/http_resource.h"
#include "transfer/http_data_pipe/http_response_header.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

enum class http_state : uint8_t {
  IDLE,        // no connection
  CONNECTING,  // or waiting to try again
  READY,       // connected, and without a range
  EXCHANGING,  // a request or its response is under way
  FAILED,
};

// What a small job adds to its pipe. Each of the functions may close the pipe.
struct http_job_link {
  http_job_options options;
  std::function<std::span<const uint8_t>()> take_post_block;
  std::function<void(size_t sent_length)> return_post_block;
  std::function<void(const http_response_header&, uint32_t status_or_error)> report_header;
};

// One request and its response. Positions count bytes of the file.
struct http_exchange {
  uint64_t start = 0;
  uint64_t posted = 0;
  std::string raw_header;
  size_t header_bytes = 0;  // also those that were dropped from the raw header

  // Settled by the header.
  uint64_t file_size = 0;       // that the body belongs to; 0 while unknown
  std::optional<uint64_t> end;  // of the data that is taken from the body
  std::optional<http_chunk_state> chunks;
  bool has_length = false;        // the server declared the length, so a close is never the body's end
  bool may_give_size = false;     // the body is the whole file, and its end tells the size
  bool must_confirm_end = false;  // the last unit waits until the body is seen to stop at `end`
  bool may_be_page = false;       // an error page in place of a binary file; cleared by the test for it
  bool keeps_connection = false;  // another request can follow once `end` is reached

  uint64_t position = 0;        // of the next byte of the body
  data_buffer buffer;           // for the unit of the download range
  bool is_buffer_lent = false;  // to a receive that fills it in place
  uint32_t filled = 0;
  std::string backlog;  // received while no buffer could be had
};

struct http_data_pipe : data_pipe {
  explicit http_data_pipe(http_resource& from) : data_pipe{pipe_type::http, from} {}

  [[nodiscard]] http_resource& server() const { return static_cast<http_resource&>(*source); }
  [[nodiscard]] const url_object& current_url() const { return redirect ? *redirect : server().url; }

  // Set by the owner before it opens the pipe.
  uint32_t connect_retry_limit = 0;
  std::string own_request;
  std::optional<http_job_link> job;

  http_state phase = http_state::IDLE;
  proxy_socket socket;
  bool may_be_stale = false;  // the connection has rested, and the server may have dropped it
  uint32_t connect_retries = 0;
  scoped_timer timer;  // waits for the next try to connect, or for a buffer

  std::optional<url_object> redirect;
  uint32_t redirect_count = 0;  // since the last other response
  url_form path_form = url_form::AS_GIVEN;
  bool try_next_form = false;

  http_exchange exchange;
  uint64_t body_bytes = 0;  // over the pipe's life
  speed_calculator received;

  // A pipe that is closed from inside one of its own calls owns itself until the outermost has returned.
  uint32_t running_steps = 0;
  std::unique_ptr<data_pipe> closed_self;
};

// Dropping the pointer closes the pipe, at any time. Its resource may be destroyed right afterwards.
using http_pipe_ptr = std::unique_ptr<http_data_pipe, pipe_closer>;

// The owner attaches its pipe interface before it opens the pipe.
[[nodiscard]] http_pipe_ptr http_pipe_create(http_resource& server);

// The pipe then sends this text, unchanged, for every range.
void http_pipe_set_request(http_data_pipe& pipe, std::string_view request);

// A failure to start connecting also fails the pipe.
result http_pipe_open(http_data_pipe& pipe);

// Replaces the ranges that wait, and opens an idle pipe. UNSIZED_FILE_RANGE asks for the whole response.
result http_pipe_change_ranges(http_data_pipe& pipe, range units);

void http_pipe_close(std::unique_ptr<data_pipe> pipe);

}  // namespace dravex
