// How an HTTP pipe cuts a body into units, hands them over and moves on to its next range.

#include <algorithm>
#include <cstring>

#include "core/connect_manager/pipe_interface.h"
#include "core/download_task/download_task.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/text/strings.h"
#include "transfer/http_data_pipe/http_pipe_steps.h"
#include "transfer/socket_proxy/speed_limit.h"

namespace dravex {
namespace {

constexpr size_t PAGE_TEST_LENGTH = 254;
constexpr std::string_view PAGE_MARKS[] = {"<!DOCTYPE HTML", "<!DOCTYPE html", "<html>\r\n<head>\r\n"};

// Where the body goes after a unit.
enum class next_unit : uint8_t { IN_THIS_BODY, ELSEWHERE };

bool has_reached_end(const http_exchange& exchange) {
  return exchange.position == exchange.end;
}

size_t bytes_missing_in_unit(const http_exchange& exchange) {
  const uint64_t missing = DATA_UNIT_SIZE - exchange.filled;
  return exchange.end ? std::min(missing, *exchange.end - exchange.position) : missing;
}

result test_for_page(http_exchange& exchange) {
  if (!std::exchange(exchange.may_be_page, false)) return SUCCESS;
  const bool is_page = http_is_error_page(text_of(exchange.buffer.bytes().first(exchange.filled)));
  return is_page ? HTTP_ERR_WRONG_FILE : SUCCESS;
}

// Only the hub can vouch for a mirror's copy of a file that is smaller than one unit.
bool awaits_hub(const http_data_pipe& pipe) {
  if (pipe.exchange.position >= DATA_UNIT_SIZE || pipe.server().is_origin || !pipe.own_request.empty()) {
    return false;
  }
  const pipe_interface_type type = pi_get_pipe_interface_type(pipe);
  const download_task* const task = dp_get_task_ptr(pipe);
  const bool asks_hub = type == pipe_interface_type::common || type == pipe_interface_type::speedup ||
                        type == pipe_interface_type::emule_sub;
  return asks_hub && task && !dt_is_shub_ok(*task);
}

// Whether the unit is wanted is the owner's business: a refused one is simply assigned again.
void put_unit(http_data_pipe& pipe) {
  http_exchange& exchange = pipe.exchange;
  // A buffer out with a receive holds the unit's bytes until its callback: a job failing meanwhile loses
  // them.
  if (exchange.filled == 0 || exchange.is_buffer_lent) return;
  const range unit{static_cast<uint32_t>((exchange.position - exchange.filled) / DATA_UNIT_SIZE), 1};
  ignore_result(pi_put_data(pipe, {unit, std::exchange(exchange.filled, 0), std::move(exchange.buffer)}));
}

// The first unit that waits, after asking the owner when there is none.
result get_waiting_range(http_data_pipe& pipe, range& waiting) {
  const uint64_t size = pipe.exchange.file_size;
  if (range_to_length(dp_get_uncomplete_ranges_head_range(pipe), size) == 0) {
    pipe.uncompleted.clear();  // what is left of a range that was given before the size was known
    pi_notify_dispatch_data_finish(pipe);
    DRAVEX_TRY(http_pipe_check_open(pipe));
  }
  waiting = dp_get_uncomplete_ranges_head_range(pipe);
  return SUCCESS;
}

result leave_response(http_data_pipe& pipe) {
  if (!pipe.exchange.keeps_connection || !has_reached_end(pipe.exchange)) {
    if (!pipe.uncompleted.empty()) return http_pipe_reconnect(pipe);
    http_pipe_close_connection(pipe);
    return SUCCESS;
  }
  pipe.exchange = {};
  pipe.phase = http_state::READY;
  pipe.may_be_stale = true;
  return pipe.uncompleted.empty() ? SUCCESS : http_pipe_send_request(pipe);
}

result http_pipe_update_down_range(http_data_pipe& pipe, next_unit& next) {
  const http_exchange& exchange = pipe.exchange;
  dp_delete_uncomplete_ranges(pipe, dp_get_download_range(pipe));
  pipe.download_range = {};
  http_pipe_follow_range_support(pipe, compute_unit_num(exchange.position));

  range waiting;
  DRAVEX_TRY(get_waiting_range(pipe, waiting));
  const bool follows = !waiting.empty() && get_data_pos_from_index(waiting.index) == exchange.position;
  if (!follows || has_reached_end(exchange)) return leave_response(pipe);

  next = next_unit::IN_THIS_BODY;
  dp_set_download_range(pipe, {waiting.index, 1});
  if (waiting.num == 1) pi_notify_dispatch_data_finish(pipe);  // the next range may come while this one ends
  return http_pipe_check_open(pipe);
}

result http_pipe_down_range_success(http_data_pipe& pipe, next_unit& next) {
  next = next_unit::ELSEWHERE;
  DRAVEX_TRY(test_for_page(pipe.exchange));
  // Once another server has changed the task's size, this body belongs to the old file.
  const bool is_outdated = pipe.exchange.file_size != http_pipe_get_file_size(pipe);
  if (is_outdated || awaits_hub(pipe)) return http_pipe_reconnect(pipe);

  put_unit(pipe);
  DRAVEX_TRY(http_pipe_check_open(pipe));
  return http_pipe_update_down_range(pipe, next);
}

// A body that ends before its first byte is an empty file. Size 0 finishes a task whatever it holds, so only
// a task that knows no size yet is told, and only by a server that may set it.
result take_empty_file(http_data_pipe& pipe) {
  if (!may_set_file_size(pipe.server()) || pipe.exchange.start != 0 || pi_get_file_size(pipe) != 0) {
    return HTTP_ERR_WRONG_FILE;
  }
  const result taken = pi_set_file_size(pipe, 0);
  DRAVEX_TRY(http_pipe_check_open(pipe));
  if (taken != SUCCESS) return HTTP_ERR_WRONG_FILE;
  pipe.server().file_size = 0;
  return SUCCESS;
}

// The size goes first, so that the owner never holds a short unit that it cannot tell from a broken one.
result learn_size_from_end(http_data_pipe& pipe) {
  http_exchange& exchange = pipe.exchange;
  // A close looks just like a broken connection, so it never overrules a size that is known.
  const bool is_credible = exchange.chunks || http_pipe_get_file_size(pipe) == 0;
  if (!exchange.may_give_size || !is_credible) return SOCKET_CLOSED;

  DRAVEX_TRY(test_for_page(exchange));
  DRAVEX_TRY(exchange.position == 0 ? take_empty_file(pipe)
                                    : http_pipe_set_file_size(pipe, exchange.position));
  exchange.end = exchange.file_size = exchange.position;
  download_task* const task = dp_get_task_ptr(pipe);
  if (task && pipe.own_request.empty()) task->size_after_data = true;
  return SUCCESS;
}

// After the last chunk, or the close of a body that has nothing else to end it.
result finish_body(http_data_pipe& pipe) {
  if (!has_reached_end(pipe.exchange)) DRAVEX_TRY(learn_size_from_end(pipe));
  next_unit next{};
  return http_pipe_down_range_success(pipe, next);
}

result handle_peer_close(http_data_pipe& pipe) {
  const http_exchange& exchange = pipe.exchange;
  if (exchange.chunks) {
    const http_chunk_state& chunks = *exchange.chunks;
    // The data is whole; a close in place of the empty line behind the last chunk loses none of it.
    if (chunks.phase == chunk_phase::TRAILER && chunks.line.empty()) return finish_body(pipe);
    return chunks.phase == chunk_phase::DATA ? SOCKET_CLOSED : HTTP_ERR_BAD_CHUNK;
  }
  if (!exchange.has_length) DRAVEX_TRY(finish_body(pipe));
  return SOCKET_CLOSED;
}

result http_pipe_handle_recv(http_data_pipe& pipe, result code, std::span<const uint8_t> bytes) {
  if (code != SUCCESS && code != SOCKET_CLOSED) return code;
  // Bytes that came with a close are taken first. The next receive then meets the close alone.
  if (bytes.empty()) return handle_peer_close(pipe);
  pipe.last_data_time = ka_monotonic_ms();
  return http_pipe_parse_body(pipe, text_of(bytes));
}

bool is_unit_complete(const http_exchange& exchange) {
  return has_reached_end(exchange) ? !exchange.must_confirm_end : exchange.filled == DATA_UNIT_SIZE;
}

// Borrowed for the unit being received, or set to wait for the pool when it has none to lend.
result http_pipe_get_buffer(http_data_pipe& pipe) {
  http_exchange& exchange = pipe.exchange;
  if (exchange.buffer) return SUCCESS;
  const size_t wanted = bytes_missing_in_unit(exchange);
  pipe.buffer_wait = pi_get_data_buffer(pipe, wanted, exchange.buffer) != SUCCESS;
  DRAVEX_TRY(http_pipe_check_open(pipe));
  return pipe.buffer_wait || exchange.buffer.size() >= wanted ? SUCCESS : HTTP_ERR_DATA_DOES_NOT_FIT;
}

void count_body_bytes(http_data_pipe& pipe, size_t length) {
  http_exchange& exchange = pipe.exchange;
  exchange.filled += static_cast<uint32_t>(length);
  exchange.position += length;
  pipe.body_bytes += length;
  add_speed_record(pipe.received, length);
}

result http_pipe_handle_unit_recv(http_data_pipe& pipe, result code, data_buffer buffer, size_t received) {
  http_exchange& exchange = pipe.exchange;
  exchange.buffer = std::move(buffer);
  exchange.is_buffer_lent = false;
  if (code != SUCCESS && code != SOCKET_CLOSED) return code;
  if (received == 0) return handle_peer_close(pipe);
  pipe.last_data_time = ka_monotonic_ms();
  count_body_bytes(pipe, received);
  if (!is_unit_complete(exchange)) return http_pipe_parse_body(pipe, {});
  next_unit next{};
  DRAVEX_TRY(http_pipe_down_range_success(pipe, next));
  return next == next_unit::IN_THIS_BODY ? http_pipe_parse_body(pipe, {}) : SUCCESS;
}

// A body of known length is received straight into the unit's buffer, which is borrowed for the receive.
// Without one to be had, the bytes come into the socket's own memory and wait for a buffer there.
result http_pipe_continue_reading(http_data_pipe& pipe) {
  http_exchange& exchange = pipe.exchange;
  const size_t block_size = sl_get_p2s_recv_block_size();
  if (exchange.chunks || !exchange.has_length) {
    socket_proxy_uncomplete_recv(pipe.socket, std::min<size_t>(block_size, DATA_UNIT_SIZE),
                                 http_pipe_callback(pipe, http_pipe_handle_recv));
    return SUCCESS;
  }
  const size_t length = std::min(block_size, bytes_missing_in_unit(exchange));
  if (length > 0) {
    DRAVEX_TRY(http_pipe_get_buffer(pipe));
    if (!pipe.buffer_wait) {
      exchange.is_buffer_lent = true;
      socket_proxy_recv_into(pipe.socket, std::move(exchange.buffer), exchange.filled, length,
                             recv_mode::WHOLE, http_pipe_callback(pipe, http_pipe_handle_unit_recv));
      return SUCCESS;
    }
    pipe.buffer_wait = false;
  }
  socket_proxy_recv(pipe.socket, length, http_pipe_callback(pipe, http_pipe_handle_recv));
  return SUCCESS;
}

result parse_backlog(http_data_pipe& pipe) {
  return http_pipe_parse_body(pipe, std::exchange(pipe.exchange.backlog, {}));
}

void wait_for_buffer(http_data_pipe& pipe, std::string_view input) {
  pipe.exchange.backlog = input;
  pipe.timer.start_once(get_buffer_wait_timeout(calculate_speed(pipe.received)),
                        http_pipe_callback(pipe, parse_backlog));
}

void fill_unit(http_data_pipe& pipe, std::string_view& input) {
  http_exchange& exchange = pipe.exchange;
  size_t length = std::min(input.size(), bytes_missing_in_unit(exchange));
  if (exchange.chunks) {
    length = std::min<uint64_t>(length, exchange.chunks->data_left);
    http_count_chunk_data(*exchange.chunks, length);
  }
  DRAVEX_ASSERT(exchange.filled + length <= std::min<size_t>(exchange.buffer.size(), DATA_UNIT_SIZE));
  std::memcpy(exchange.buffer.data() + exchange.filled, input.data(), length);
  input.remove_prefix(length);
  count_body_bytes(pipe, length);
}

}  // namespace

bool http_is_error_page(std::string_view body_start) {
  return std::any_of(std::begin(PAGE_MARKS), std::end(PAGE_MARKS), [&](std::string_view mark) {
    return contains(body_start.substr(0, PAGE_TEST_LENGTH), mark);
  });
}

result http_pipe_parse_body(http_data_pipe& pipe, std::string_view input) {
  http_exchange& exchange = pipe.exchange;
  for (next_unit next = next_unit::IN_THIS_BODY; next == next_unit::IN_THIS_BODY;) {
    if (exchange.chunks) {
      DRAVEX_TRY(http_skip_chunk_framing(*exchange.chunks, input));
      if (exchange.chunks->phase == chunk_phase::FINISHED) return finish_body(pipe);
    }
    if (input.empty()) return http_pipe_continue_reading(pipe);
    if (has_reached_end(exchange)) return HTTP_ERR_WRONG_FILE;  // the body is longer than the file

    DRAVEX_TRY(http_pipe_get_buffer(pipe));
    if (pipe.buffer_wait) {
      wait_for_buffer(pipe, input);
      break;
    }
    fill_unit(pipe, input);
    if (is_unit_complete(exchange)) DRAVEX_TRY(http_pipe_down_range_success(pipe, next));
  }
  return SUCCESS;
}

void http_pipe_force_put_data(http_data_pipe& pipe) {
  put_unit(pipe);
}

}  // namespace dravex
