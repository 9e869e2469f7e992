// An HTTP pipe's request, and its response up to the end of the header.

#include <algorithm>

#include "core/connect_manager/pipe_interface.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "transfer/http_data_pipe/http_pipe_steps.h"
#include "transfer/socket_proxy/host_settings.h"

namespace dravex {
namespace {

// What is dropped from an incomplete header makes room for more, and this ends that.
constexpr size_t MAX_HEADER_BYTES_READ = 64_KiB;

// A server may drop a resting connection at any moment. That is no failure of the request that finds out.
result handle_lost_connection(http_data_pipe& pipe, result code) {
  const bool was_stale = pipe.may_be_stale && pipe.exchange.header_bytes == 0 && code != TIMED_OUT;
  return was_stale ? http_pipe_reconnect(pipe) : code;
}

result handle_header(http_data_pipe& pipe, result parsed, const http_response_header& header) {
  const std::string raw = std::move(pipe.exchange.raw_header);
  const std::string_view early_body = std::string_view{raw}.substr(header.body_start);
  bool accepted = false;
  const result code =
      parsed != SUCCESS ? parsed : http_pipe_parse_response(pipe, header, early_body, accepted);
  DRAVEX_TRY(http_pipe_check_open(pipe));

  if (pipe.job && (accepted || code != SUCCESS)) {
    pipe.job->report_header(header, accepted ? header.status : static_cast<uint32_t>(code));
    DRAVEX_TRY(http_pipe_check_open(pipe));
  }
  return accepted ? http_pipe_parse_body(pipe, early_body) : code;
}

result receive_header(http_data_pipe& pipe);

// 101 is no interim reply to us: we never ask to switch protocols.
bool is_interim(uint32_t status) {
  return status >= HTTP_CONTINUE && status < HTTP_OK && status != HTTP_SWITCHING_PROTOCOLS;
}

result handle_header_bytes(http_data_pipe& pipe, result code, std::span<const uint8_t> bytes) {
  if (code != SUCCESS) return handle_lost_connection(pipe, code);
  pipe.last_data_time = ka_monotonic_ms();
  pipe.exchange.raw_header += text_of(bytes);
  pipe.exchange.header_bytes += bytes.size();

  http_response_header header;
  result parsed = http_parse_header(pipe.exchange.raw_header, header);
  // A server may say "100 Continue" or send hints before its reply; the reply itself follows them.
  while (parsed == SUCCESS && is_interim(header.status)) {
    pipe.exchange.raw_header.erase(0, header.body_start);
    parsed = http_parse_header(pipe.exchange.raw_header, header);
  }
  if (parsed != HTTP_ERR_HEADER_INCOMPLETE) return handle_header(pipe, parsed, header);
  http_header_discard_excrescent(pipe.exchange.raw_header);
  return receive_header(pipe);
}

result receive_header(http_data_pipe& pipe) {
  const size_t room = MAX_HTTP_HEADER_SIZE - pipe.exchange.raw_header.size();
  if (room == 0 || pipe.exchange.header_bytes > MAX_HEADER_BYTES_READ) return HTTP_ERR_INCONSISTENT;
  socket_proxy_uncomplete_recv(pipe.socket, room, http_pipe_callback(pipe, handle_header_bytes));
  return SUCCESS;
}

uint64_t bytes_left_to_post(const http_data_pipe& pipe) {
  return pipe.job ? pipe.job->options.post_content_length - pipe.exchange.posted : 0;
}

result send_with_post_block(http_data_pipe& pipe, std::string text);

result http_pipe_handle_send(http_data_pipe& pipe, result code, size_t block_length) {
  if (pipe.job) {
    pipe.job->return_post_block(code == SUCCESS ? block_length : 0);
    DRAVEX_TRY(http_pipe_check_open(pipe));
  }
  if (code != SUCCESS) return handle_lost_connection(pipe, code);
  pipe.exchange.posted += block_length;
  return bytes_left_to_post(pipe) > 0 ? send_with_post_block(pipe, {}) : receive_header(pipe);
}

// Sends the text, followed by the next block of the body when there is one to post.
result send_with_post_block(http_data_pipe& pipe, std::string text) {
  size_t block_length = 0;
  if (const uint64_t left = bytes_left_to_post(pipe); left > 0) {
    const std::span<const uint8_t> block = pipe.job->take_post_block();
    DRAVEX_TRY(http_pipe_check_open(pipe));
    block_length = std::min<uint64_t>(block.size(), left);
    text += text_of(block.first(block_length));
  }
  if (text.empty()) return INVALID_ARGUMENT;  // the job's body is shorter than it announced

  pipe.last_data_time = ka_monotonic_ms();
  socket_proxy_send(pipe.socket, bytes_of(text), [&pipe, block_length](result code) {
    http_pipe_callback(pipe, http_pipe_handle_send)(code, block_length);
  });
  return SUCCESS;
}

// Starts an exchange for the first of the ranges that wait.
result http_pipe_get_request_range(http_data_pipe& pipe, http_request_range& bytes) {
  http_pipe_follow_range_support(pipe, 0);
  const range units = dp_get_uncomplete_ranges_head_range(pipe);
  const uint64_t size = http_pipe_get_file_size(pipe);
  const uint64_t length = range_to_length(units, size);
  if (length == 0) return HTTP_ERR_INVALID_RANGE;

  bytes.start = get_data_pos_from_index(units.index);
  if (bytes.start + length < size) bytes.end = bytes.start + length;
  pipe.exchange = {.start = bytes.start, .position = bytes.start};
  pipe.phase = http_state::EXCHANGING;
  dp_set_download_range(pipe, {units.index, 1});
  return SUCCESS;
}

// Nothing when the path has no form left to try.
std::optional<std::string> choose_path(http_data_pipe& pipe) {
  const url_object& url = pipe.current_url();
  if (std::exchange(pipe.try_next_form, false)) {
    auto form = url_convert_format(url.full_path, pipe.path_form);
    // At the file's start the path as given gets a last try, this time with a Range field.
    return form || pipe.exchange.start != 0 ? form : url.full_path;
  }
  if (url.working_step == url_form::AS_GIVEN) return url.full_path;
  return url_convert_format_to_step(url.full_path, url.working_step);
}

result build_request(http_data_pipe& pipe, const http_request_range& bytes, std::string& text) {
  const auto path = choose_path(pipe);
  if (!path) return FAILURE;
  const proxy_settings proxy = get_proxy_info();
  const std::string browser_version = get_browser_version();

  http_request request{.path = *path,
                       .referrer = pipe.server().referrer,
                       .cookie = pipe.server().cookie,
                       .browser_version = browser_version};
  const bool is_last_try = !pipe.redirect && pipe.path_form == url_form::EXHAUSTED;
  if (bytes.start != 0 || bytes.end || is_last_try) request.range = bytes;
  if (socket_proxy_is_proxied(pipe.socket)) request.proxy_token = proxy.token;
  if (pipe.job) request.job = pipe.job->options;
  return http_create_request(pipe.current_url(), request, text);
}

}  // namespace

result http_pipe_send_request(http_data_pipe& pipe) {
  http_request_range bytes;
  DRAVEX_TRY(http_pipe_get_request_range(pipe, bytes));
  std::string text = pipe.own_request;
  if (text.empty()) DRAVEX_TRY(build_request(pipe, bytes, text));
  return send_with_post_block(pipe, std::move(text));
}

}  // namespace dravex
