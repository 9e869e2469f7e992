// Which bytes of which file an HTTP response holds, and who may tell a task the file's size.

#include "core/connect_manager/pipe_interface.h"
#include "platform/bytes.h"
#include "transfer/http_data_pipe/http_pipe_steps.h"

namespace dravex {
namespace {

// A file of some size that turns tiny has more likely been replaced by an error message.
constexpr uint64_t TINY_FILE_SIZE = 1_KiB;
constexpr uint64_t SUBSTANTIAL_FILE_SIZE = 10_KiB;

bool is_whole_file(const http_response_header& header) {
  return header.status == HTTP_OK && !header.content_range && !header.content_range_total;
}

bool starts_as_asked(const http_response_header& header, uint64_t start) {
  if (!header.content_range) return start == 0;
  return header.content_range->first == start && (start == 0 || header.status == HTTP_PARTIAL_CONTENT);
}

// Size 0 finishes a task, so it is passed on only while nothing speaks against it. The pipe has nothing to
// fetch either way.
result reject_empty_body(http_data_pipe& pipe, const http_response_header& header) {
  if (is_whole_file(header) && may_set_file_size(pipe.server()) && pipe.exchange.start == 0 &&
      http_pipe_get_file_size(pipe) == 0 && pipe.body_bytes == 0) {
    ignore_result(pi_set_file_size(pipe, 0));
  }
  return HTTP_ERR_WRONG_FILE;
}

result get_declared_length(const http_response_header& header, std::optional<uint64_t>& length) {
  length = header.content_length;
  if (!header.content_range) return SUCCESS;
  const uint64_t span = header.content_range->last - header.content_range->first + 1;
  if (!length) length = span;
  return *length > span ? HTTP_ERR_RANGE_IGNORED : SUCCESS;
}

// A body may end before the file does. Its whole units are taken, and another request fetches the rest.
result end_at_whole_unit(http_data_pipe& pipe) {
  http_exchange& exchange = pipe.exchange;
  if (const uint64_t tail = *exchange.end % DATA_UNIT_SIZE; tail != 0) {
    *exchange.end -= tail;
    exchange.must_confirm_end = exchange.keeps_connection = false;
  }
  const bool can_go_on = pipe.server().supports_range && !pipe.job && *exchange.end > exchange.start;
  return can_go_on ? SUCCESS : HTTP_ERR_RANGE_IGNORED;
}

// A new version of the file is the origin's to announce, as a new size is.
result note_file_version(http_data_pipe& pipe, const http_response_header& header) {
  if (!pipe.server().is_origin) return SUCCESS;
  pi_note_file_validators(pipe, {.etag = header.etag, .last_modified = header.last_modified});
  return http_pipe_check_open(pipe);
}

}  // namespace

result http_pipe_settle_extent(http_data_pipe& pipe, const http_response_header& header) {
  http_exchange& exchange = pipe.exchange;
  if (header.has_unusable_framing || header.content_range_total == 0) return HTTP_ERR_WRONG_FILE;
  if (header.content_length == 0) return reject_empty_body(pipe, header);
  if (!starts_as_asked(header, exchange.start)) return HTTP_ERR_RANGE_IGNORED;

  std::optional<uint64_t> length;
  DRAVEX_TRY(get_declared_length(header, length));
  const auto declared_size = is_whole_file(header) ? length : header.content_range_total;
  const uint64_t size = declared_size.value_or(http_pipe_get_file_size(pipe));
  if (size == 0 && !is_whole_file(header)) return HTTP_ERR_WRONG_FILE;
  if (length && exchange.start + *length > size) return HTTP_ERR_RANGE_IGNORED;
  if (declared_size) DRAVEX_TRY(http_pipe_set_file_size(pipe, size));
  DRAVEX_TRY(note_file_version(pipe, header));

  exchange.file_size = size;
  if (size != 0) exchange.end = length ? exchange.start + *length : size;
  if (header.is_chunked) exchange.chunks.emplace();
  exchange.has_length = length.has_value();
  exchange.may_give_size = is_whole_file(header) && !length;
  exchange.must_confirm_end = header.is_chunked || !length;
  exchange.keeps_connection = pipe.server().keep_alive && header.content_length && !header.is_chunked;
  return exchange.end.value_or(size) < size ? end_at_whole_unit(pipe) : SUCCESS;
}

result http_pipe_set_file_size(http_data_pipe& pipe, uint64_t size) {
  if (size == 0) return HTTP_ERR_WRONG_FILE;
  if (const uint64_t known = pi_get_file_size(pipe); size != known) {
    if (!may_set_file_size(pipe.server())) return HTTP_ERR_WRONG_FILE;
    if (size < TINY_FILE_SIZE && known > SUBSTANTIAL_FILE_SIZE) return HTTP_ERR_WRONG_FILE;
    const result taken = pi_set_file_size(pipe, size);
    DRAVEX_TRY(http_pipe_check_open(pipe));
    if (taken != SUCCESS) return HTTP_ERR_WRONG_FILE;
  }

  pipe.server().file_size = size;
  offer_whole_file(pipe, size);
  return SUCCESS;
}

}  // namespace dravex
