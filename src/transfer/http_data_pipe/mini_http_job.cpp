// One small HTTP job, standing in for a data manager before its pipe.
#include "transfer/http_data_pipe/mini_http_job.h"

#include <algorithm>

#include "platform/os/clock.h"
#include "platform/os/version.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

// Runs one HTTP job by standing between its pipe and the caller's callback. mini_http_start
// creates the server, wires two sets of hooks that refer back to the job (functions_for for sizes
// and received data, link_for for post data and the header) and starts the request. The hooks then
// turn what the pipe asks and delivers into events through deliver. Memory that the caller lends
// is kept in the job as a loan, which is cleared before the event that gives it back. The end is
// reported from the last data, from the pipe's finish notice or from mini_http_close, whichever
// comes first.
constexpr uint32_t DEFAULT_TIMEOUT_SECONDS = 180;
constexpr uint32_t CONNECT_RETRY_LIMIT = 10;
constexpr size_t MAX_SUMMARY_COOKIE_LENGTH = 63;

// Cuts at the first NUL within the length, so a length that counts the terminator does no harm:
// "abc\0" with length 4 gives "abc". A null pointer gives empty text whatever the length says.
std::string_view text_or_empty(const char* text, uint32_t length) {
  const std::string_view whole = text ? std::string_view{text, length} : "";
  return whole.substr(0, whole.find('\0'));
}

// Null memory means that nothing was lent. Memory with length 0 still counts as a loan and is
// given back by an event.
std::optional<std::span<uint8_t>> loan_of(uint8_t* memory, uint32_t length) {
  return memory ? std::optional{std::span{memory, length}} : std::nullopt;
}

// Takes the event by value and adds the job's fields to those that the sender has set. The result
// is the callback's own answer; the two events that ask for memory take 0 as "provided".
uint32_t deliver(const mini_http_job& job, mini_http_event_kind kind, mini_http_event event) {
  event.job_id = job.id;
  event.user_data = job.user_data;
  event.event = kind;
  return job.callback(&event);
}

// The length is the content length, else the total from the content range, else 0. The summary
// lives on this stack frame, so the callback has to copy what it wants to keep.
void report_header(const mini_http_job& job, const http_response_header& header, uint32_t status) {
  mini_http_header summary{.status = status,
                           .length = header.content_length.value_or(header.content_range_total.value_or(0))};
  copy_to_field(summary.last_modified, header.last_modified);
  copy_to_field(summary.cookie, header.cookie.substr(0, MAX_SUMMARY_COOKIE_LENGTH));
  copy_to_field(summary.content_encoding, header.content_encoding);
  deliver(job, MINI_HTTP_HEADER, {.header = &summary});
}

// The event may still name the last data.
void report_finish(mini_http_job& job, result code, mini_http_event event = {}) {
  // The flag is set before the callback runs, so a job closed from within its finish event does
  // not report a second one.
  if (std::exchange(job.finish_reported, true)) return;
  event.result = code;
  deliver(job, MINI_HTTP_FINISHED, event);
}

// The pipe tells the size no later than at the body's real end, and never for a body that broke off.
bool is_complete(const mini_http_job& job) {
  // Size 0 means unknown. Without the first test, a job that has received nothing would pass as
  // complete, since 0 == 0.
  return job.file_size != 0 && job.received == job.file_size && job.server->last_error == SUCCESS;
}

// Asks the caller when no block is on loan; otherwise the same block is handed out again until
// return_post_block clears it. An empty span means that the caller provided none.
std::span<const uint8_t> take_post_block(mini_http_job& job) {
  if (!job.lent_post_block) {
    uint8_t* block = nullptr;
    uint32_t length = 0;
    if (deliver(job, MINI_HTTP_POST_DATA_WANTED, {.post_buffer = &block, .post_length = &length}) == 0) {
      job.lent_post_block = loan_of(block, length);
    }
  }
  return job.lent_post_block.value_or(std::span<uint8_t>{});
}

// The loan is cleared before the event, so a callback that closes the job here does not get the
// block back twice.
void return_post_block(mini_http_job& job, size_t sent_length) {
  const auto block = std::exchange(job.lent_post_block, std::nullopt);
  if (!block) return;
  deliver(job, MINI_HTTP_DATA_SENT,
          {.sent_buffer = block->data(), .sent_length = static_cast<uint32_t>(sent_length)});
}

// Answers the event that gave it back.
mini_http_event return_recv_buffer(mini_http_job& job, uint32_t data_length) {
  const auto buffer = std::exchange(job.lent_recv_buffer, std::nullopt);
  if (!buffer) return {};
  const mini_http_event event{.data_buffer = buffer->data(), .data_length = data_length};
  deliver(job, MINI_HTTP_DATA_RECEIVED, event);
  return event;
}

// The pipe fills a buffer of our own, so that no server can overrun the caller's.
result get_data_buffer(mini_http_job& job, size_t wanted, data_buffer& buffer) {
  if (!job.lent_recv_buffer) {
    uint8_t* memory = nullptr;
    // Preset to the wanted size; the callback may overwrite it with the size that it really lends.
    auto length = static_cast<uint32_t>(wanted);
    if (deliver(job, MINI_HTTP_BUFFER_WANTED, {.recv_buffer = &memory, .recv_length = &length}) == 0) {
      job.lent_recv_buffer = loan_of(memory, length);
    }
    if (!job.lent_recv_buffer) return FAILURE;
  }
  // Sized by what the pipe wants, even if the caller lent less; put_data compares the real piece.
  // With 16384 wanted and 4096 lent, a piece of 4096 is copied and one of 5000 ends the job.
  buffer = data_buffer::unpooled(wanted);
  return SUCCESS;
}

result put_data(mini_http_job& job, const range_data_buffer& piece) {
  if (!job.lent_recv_buffer) return SUCCESS;
  if (piece.data_length > job.lent_recv_buffer->size()) {
    // An earlier error is kept, as it is the one that mini_http_close reports. The loan stays in
    // the job, and closing gives it back with length 0.
    if (job.server->last_error == SUCCESS) job.server->last_error = HTTP_ERR_DATA_DOES_NOT_FIT;
    job.pipe.reset();
    return HTTP_ERR_DATA_DOES_NOT_FIT;
  }

  // Copying comes before return_recv_buffer, because the memory is the caller's again once that
  // event is sent. The count is raised before it too, so that a close from within the event sees a
  // finished job as complete.
  std::copy_n(piece.buffer.data(), piece.data_length, job.lent_recv_buffer->data());
  job.received += piece.data_length;
  const mini_http_event last_data = return_recv_buffer(job, piece.data_length);
  if (is_complete(job)) report_finish(job, SUCCESS, last_data);
  return SUCCESS;
}

pipe_function_table functions_for(mini_http_job& job) {
  return {
      .get_file_size = [&job] { return job.file_size; },
      .set_file_size =
          [&job](data_pipe&, uint64_t size) {
            job.file_size = size;
            return SUCCESS;
          },
      .get_data_buffer = [&job](size_t wanted,
                                data_buffer& buffer) { return get_data_buffer(job, wanted, buffer); },
      .put_data = [&job](data_pipe&, range_data_buffer piece) { return put_data(job, piece); },
      .notify_dispatch_data_finish =
          [&job](data_pipe&) {
            // Serves a body whose size becomes known only after its last piece: put_data then
            // still saw file_size 0 and could not finish. If the end was already reported,
            // report_finish does nothing.
            if (is_complete(job)) report_finish(job, SUCCESS);
          },
  };
}

http_job_link link_for(mini_http_job& job, const mini_http_request& request, http_method method) {
  return {
      .options = {.post_content_length = method == http_method::POST ? request.post_content_length : 0,
                  .accept_gzip = request.accept_gzip != 0,
                  .send_gzip = request.send_gzip != 0,
                  .os_name = ka_get_os()},
      .take_post_block = [&job] { return take_post_block(job); },
      .return_post_block = [&job](size_t sent_length) { return_post_block(job, sent_length); },
      .report_header = [&job](const http_response_header& header,
                              uint32_t status) { report_header(job, header, status); },
  };
}

}  // namespace

// The server comes first: the pipe is built on it, and mini_http_is_over and mini_http_close
// dereference it. Neither may be called for a job whose server was not created.
result mini_http_start(mini_http_job& job, const mini_http_request& request, http_method method) {
  DRAVEX_TRY(http_resource_create(text_or_empty(request.url, request.url_length),
                                  text_or_empty(request.referrer, request.referrer_length), true,
                                  job.server));
  http_resource_set_cookies(*job.server, text_or_empty(request.cookie, request.cookie_length));
  job.callback = request.callback;
  job.user_data = request.user_data;
  job.start_time = ka_monotonic_ms();
  job.timeout = request.timeout != 0 ? request.timeout : DEFAULT_TIMEOUT_SECONDS;
  job.interface = {.file_index = 0, .functions = functions_for(job)};

  job.pipe = http_pipe_create(*job.server);
  job.pipe->interface = &job.interface;
  job.pipe->job_id = job.id;
  job.pipe->browser = true;
  job.pipe->connect_retry_limit = CONNECT_RETRY_LIMIT;
  job.pipe->job = link_for(job, request, method);

  // link_for sets the content length to 0 for a GET, so post data in such a request is not
  // borrowed.
  if (job.pipe->job->options.post_content_length != 0 && request.post_data_length != 0) {
    job.lent_post_block = loan_of(request.post_data, request.post_data_length);
  }
  // Memory given with the request serves the first piece; MINI_HTTP_BUFFER_WANTED is sent once no
  // loan is left.
  if (request.recv_buffer_length != 0) {
    job.lent_recv_buffer = loan_of(request.recv_buffer, request.recv_buffer_length);
  }
  return http_pipe_change_ranges(*job.pipe, UNSIZED_FILE_RANGE);
}

bool mini_http_is_over(const mini_http_job& job) {
  // The difference survives a wrap of the 32-bit clock: from 0xFFFFFF00 to 0x00000100 it is 512
  // ms. Time counts from the start of the job, not from its last data. The limit is computed in 64
  // bits, since a large number of seconds would overflow 32 bits as milliseconds.
  const auto elapsed_ms = static_cast<int32_t>(ka_monotonic_ms() - job.start_time);
  return job.finish_reported || job.server->last_error != SUCCESS ||
         elapsed_ms > int64_t{job.timeout} * MS_PER_SECOND;
}

// The pipe goes first, so that it asks for and delivers nothing more while the loans are returned.
// A second call sends no events: the loans are gone and the finish is marked.
void mini_http_close(mini_http_job& job) {
  job.pipe.reset();
  return_post_block(job, 0);
  return_recv_buffer(job, 0);
  // A job closed early, with no error on its server, ends with FAILURE.
  const result error = job.server->last_error != SUCCESS ? job.server->last_error : FAILURE;
  report_finish(job, is_complete(job) ? SUCCESS : error);
}

}  // namespace dravex
