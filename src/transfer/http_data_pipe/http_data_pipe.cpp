// The HTTP pipe's connection: its open, close, failure and reconnection.
#include "transfer/http_data_pipe/http_data_pipe.h"

#include <algorithm>
#include <chrono>

#include "core/connect_manager/pipe_interface.h"
#include "platform/os/clock.h"
#include "transfer/http_data_pipe/http_pipe_steps.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// Moves a pipe between its phases: an open begins a connect, a finished connect makes the pipe
// READY, and then a waiting range becomes a request or the owner is asked for work. A failed
// connect is tried again after a delay while retries are left. Teardown has two forms: a failure
// ends in FAILED, while closing the connection returns to IDLE and keeps the waiting ranges for
// the next connect.
constexpr uint32_t MAX_RANGE_UNITS = 256;
constexpr auto CONNECT_RETRY_DELAY = 1s;
constexpr range UNSIZED_CAN_DOWNLOAD{0, 0x7FFFFFFF};

result connect(http_data_pipe& pipe);

// An owner that knows the size has ranges to give; until then the only range is the whole file.
result ask_for_work(http_data_pipe& pipe) {
  if (http_pipe_get_file_size(pipe) == 0) {
    dp_add_uncomplete_ranges(pipe, UNSIZED_FILE_RANGE);
    return http_pipe_send_request(pipe);
  }
  pi_notify_dispatch_data_finish(pipe);
  // The notification can lead to http_pipe_change_ranges, whose request takes the pipe out of
  // READY. A pipe still READY rests from here on, and the flag lets handle_lost_connection
  // reconnect if the next request finds the connection gone.
  if (pipe.phase == http_state::READY) pipe.may_be_stale = true;
  return SUCCESS;
}

result http_pipe_handle_connect(http_data_pipe& pipe, result code) {
  if (code != SUCCESS) {
    // With a limit of 2, the first two failures wait and try again and the third returns its code.
    // With the default of 0 the first one is final.
    if (pipe.connect_retries >= pipe.connect_retry_limit) return code;
    ++pipe.connect_retries;
    // The next connect creates the socket anew. The phase stays CONNECTING during the wait, so
    // ranges that arrive meanwhile are only stored.
    pipe.socket.close();
    pipe.timer.start_once(CONNECT_RETRY_DELAY, http_pipe_callback(pipe, connect));
    return SUCCESS;
  }

  pipe.state = pipe_state::downloading;
  pipe.state_time = ka_monotonic_ms();
  pipe.phase = http_state::READY;
  if (pipe.can_download.empty()) {
    const uint64_t size = http_pipe_get_file_size(pipe);
    dp_add_can_download_ranges(pipe, size == 0 ? UNSIZED_CAN_DOWNLOAD : range{0, compute_unit_num(size)});
  }
  return pipe.uncompleted.empty() ? ask_for_work(pipe) : http_pipe_send_request(pipe);
}

result connect(http_data_pipe& pipe) {
  const auto create = pipe.browser ? socket_proxy_create_browser : socket_proxy_create;
  DRAVEX_TRY(create(pipe.socket, socket_type::STREAM));
  // Must be cleared for each new connection, or a server that keeps hanging up would be
  // reconnected to without end.
  pipe.may_be_stale = false;
  pipe.last_data_time = NO_TIME;
  pipe.state = pipe_state::connecting;
  pipe.phase = http_state::CONNECTING;
  const url_object& url = pipe.current_url();
  return socket_proxy_connect_by_domain(pipe.socket, url.host, url.port,
                                        http_pipe_callback(pipe, http_pipe_handle_connect));
}

void blame_server(http_data_pipe& pipe, result code) {
  http_resource& server = pipe.server();
  if (code == HTTP_ERR_WRONG_FILE || code == HTTP_ERR_REDIRECTED_TO_FTP) {
    server.state = resource_state::abandoned;
  }
  // The flag on the server reaches its other pipes too: each reads it again before its next
  // request.
  if (code == HTTP_ERR_RANGE_IGNORED) server.supports_range = pipe.any_range = false;
  record_server_failure(pipe, server, code);
}

}  // namespace

http_pipe_ptr http_pipe_create(http_resource& server) {
  http_pipe_ptr pipe{new http_data_pipe{server}};
  pipe->any_range = server.supports_range;
  return pipe;
}

void http_pipe_set_request(http_data_pipe& pipe, std::string_view request) {
  pipe.own_request = request;
  pipe.path_form = url_form::EXHAUSTED;  // its path is not ours to rewrite
}

result http_pipe_open(http_data_pipe& pipe) {
  if (pipe.phase != http_state::IDLE) return HTTP_ERR_CANNOT_OPEN;
  return http_pipe_run(pipe, [&] { return connect(pipe); });
}

result http_pipe_change_ranges(http_data_pipe& pipe, range units) {
  if (units.empty()) return HTTP_ERR_INVALID_RANGE;
  if (pipe.phase == http_state::FAILED) return HTTP_ERR_WRONG_STATE;

  // A cut leaves the rest to a later request, which takes a size to count from and a server that obeys it.
  if (pipe.server().supports_range && http_pipe_get_file_size(pipe) != 0) {
    units.num = std::min(units.num, MAX_RANGE_UNITS);
  }
  // Only the waiting ranges are replaced. While connecting, the connect handler picks them up
  // later; an exchange under way is not interrupted here.
  pipe.uncompleted.clear();
  dp_add_uncomplete_ranges(pipe, units);

  if (pipe.phase == http_state::IDLE) return http_pipe_open(pipe);
  if (pipe.phase == http_state::READY) http_pipe_callback(pipe, http_pipe_send_request)();
  return SUCCESS;
}

void http_pipe_close(std::unique_ptr<data_pipe> pipe) {
  auto& closing = static_cast<http_data_pipe&>(*pipe);
  // Moving the pointer into the pipe keeps the object alive for the steps still on the stack, and
  // http_pipe_check_open tells them to stop. With no step running, the pipe is destroyed on
  // return.
  if (closing.running_steps > 0) closing.closed_self = std::move(pipe);
}

result http_pipe_check_open(const http_data_pipe& pipe) {
  return pipe.closed_self || !pipe.interface ? HTTP_ERR_PIPE_CLOSING : SUCCESS;
}

void http_pipe_failure_exit(http_data_pipe& pipe, result code) {
  // Set before the calls below, so that a change of ranges made from inside them is refused.
  pipe.state = pipe_state::failure;
  pipe.phase = http_state::FAILED;
  if (pipe.interface) blame_server(pipe, code);
  // Has to come before the exchange is reset, which drops the buffer and its count of filled
  // bytes.
  if (pipe.job) http_pipe_force_put_data(pipe);
  pipe.timer.cancel();
  pipe.socket.close();
  pipe.exchange = {};
}

void http_pipe_close_connection(http_data_pipe& pipe) {
  pipe.socket.close();
  pipe.exchange = {};
  pipe.download_range = {};
  pipe.state_time = 0;
  pipe.phase = http_state::IDLE;
}

result http_pipe_reconnect(http_data_pipe& pipe) {
  http_pipe_close_connection(pipe);
  return connect(pipe);
}

uint64_t http_pipe_get_file_size(const http_data_pipe& pipe) {
  const uint64_t size = pi_get_file_size(pipe);
  return size != 0 ? size : pipe.server().file_size;
}

void http_pipe_follow_range_support(http_data_pipe& pipe, uint32_t first_unit) {
  pipe.any_range = pipe.server().supports_range;
  if (pipe.any_range) return;

  const uint64_t size = http_pipe_get_file_size(pipe);
  // Without range support a body runs from byte 0 to the file's end, so one range up to there
  // replaces all that waited. In a file of 10 units, a first unit of 3 leaves units 3 to 9.
  const range rest =
      range::between(first_unit, size == 0 ? UNSIZED_FILE_RANGE.end() : compute_unit_num(size));
  pipe.uncompleted.clear();
  if (!rest.empty()) dp_add_uncomplete_ranges(pipe, rest);
}

}  // namespace dravex
