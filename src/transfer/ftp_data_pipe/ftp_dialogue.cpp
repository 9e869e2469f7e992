// What an FTP pipe makes of each reply. A session runs through the commands in their order; from PASV on it
// repeats for every run of adjacent units.

#include <algorithm>
#include <vector>

#include "core/connect_manager/pipe_interface.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"
#include "transfer/ftp_data_pipe/ftp_pipe_steps.h"

namespace dravex {
namespace {

using enum ftp_code;
using enum ftp_command;

result check_file_size(ftp_data_pipe& pipe, uint64_t size) {
  const uint64_t known = pi_get_file_size(pipe);
  if (size == 0) {
    // Size 0 finishes a task whatever it holds. It is passed on only when the transfer has borne it out.
    if (known != 0 || !may_set_file_size(pipe.server())) return FTP_FILE_SIZE_MISMATCH;
    pipe.file_size = 0;
    return SUCCESS;
  }
  if (size != known && (!pipe.server().is_origin || pi_set_file_size(pipe, size) != SUCCESS)) {
    return FTP_FILE_SIZE_MISMATCH;
  }
  ftp_pipe_use_file_size(pipe, size);
  return SUCCESS;
}

result on_logged_in(ftp_data_pipe& pipe) {
  pipe.server().has_accepted_login = true;
  return ftp_pipe_send_command(pipe, FEAT);
}

// Some servers let everyone in as they connect.
result on_greeting(ftp_data_pipe& pipe, const ftp_reply& reply) {
  return reply.code == LOGGED_IN ? on_logged_in(pipe) : ftp_pipe_send_command(pipe, USER);
}

// A server that needs no password answers USER with 230, or with 200.
result on_login(ftp_data_pipe& pipe, const ftp_reply& reply) {
  if (reply.code == NEED_PASSWORD) return ftp_pipe_send_command(pipe, PASS);
  const bool is_in = reply.code == LOGGED_IN || reply.code == COMMAND_OK;
  return is_in ? on_logged_in(pipe) : FTP_LOGIN_FAILED;
}

result on_features(ftp_data_pipe& pipe, const ftp_reply& reply) {
  ftp_restart_support& restart = pipe.server().restart;
  if (reply.code == FEATURE_LIST && restart == ftp_restart_support::UNKNOWN &&
      contains(reply.lines, "REST")) {
    restart = ftp_restart_support::OFFERED;
  }
  pipe.transfer = true;
  return ftp_pipe_become_ready(pipe);
}

result on_directory_refused(ftp_data_pipe& pipe, const ftp_reply& reply) {
  ftp_resource& server = pipe.server();
  if (ftp_try_next_form(server.directory, pipe.directory_form)) return ftp_pipe_send_command(pipe, CWD);

  const auto suggested = ftp_parse_suggested_directory(reply.text);
  if (!suggested || server.is_redirected || *suggested == server.directory.text) {
    ftp_settle_form(server.directory, url_form::EXHAUSTED);
    return FTP_CWD_FAILED;
  }
  server.is_redirected = true;
  server.directory = {*suggested};
  server.file.form = pipe.directory_form = url_form::AS_GIVEN;
  return ftp_pipe_send_command(pipe, CWD);
}

result on_directory(ftp_data_pipe& pipe, const ftp_reply& reply) {
  if (reply.code == UNAVAILABLE) return on_directory_refused(pipe, reply);
  ftp_settle_form(pipe.server().directory, pipe.directory_form);
  pipe.is_in_directory = true;
  return ftp_pipe_send_command(pipe, TYPE);
}

result on_size(ftp_data_pipe& pipe, const ftp_reply& reply) {
  pipe.file_size.reset();
  if (reply.code == FILE_STATUS) {
    const auto size = parse_decimal(trim_lws(reply.text));
    DRAVEX_TRY(size ? check_file_size(pipe, *size) : FTP_BAD_SIZE_REPLY);
  } else if (const uint64_t known = pi_get_file_size(pipe); known != 0) {
    ftp_pipe_use_file_size(pipe, known);
  }
  return ftp_pipe_send_command(pipe, PASV);
}

result on_passive_mode(ftp_data_pipe& pipe, const ftp_reply& reply) {
  pipe.is_abort_unanswered = false;
  DRAVEX_TRY(ftp_parse_passive_port(reply.text, pipe.data_port));
  if (!ftp_pipe_take_next_unit(pipe)) return ftp_pipe_become_ready(pipe);  // the range was taken back
  if (pipe.piece.offset() == 0) return ftp_pipe_open_pasv(pipe);
  if (pipe.piece.offset() >= pipe.file_size.value_or(0)) return FTP_RANGE_BEYOND_FILE;
  return ftp_pipe_send_command(pipe, REST);
}

// After a refusal the server's next pipe says that it takes no ranges, and is given the whole file.
result on_restart(ftp_data_pipe& pipe, const ftp_reply& reply) {
  pipe.any_range = reply.code == RESTART_ACCEPTED;
  pipe.server().restart = pipe.any_range ? ftp_restart_support::OFFERED : ftp_restart_support::REFUSED;
  return pipe.any_range ? ftp_pipe_open_pasv(pipe) : FTP_NO_RESUME;
}

result on_file_refused(ftp_data_pipe& pipe) {
  if (!ftp_try_next_form(pipe.server().file, pipe.file_form)) {
    ftp_settle_form(pipe.server().file, url_form::EXHAUSTED);
    return FTP_RETR_FAILED;
  }
  pipe.data.close();
  return ftp_pipe_send_command(pipe, PASV);
}

result on_retrieve(ftp_data_pipe& pipe, const ftp_reply& reply) {
  if (reply.code == UNAVAILABLE) return on_file_refused(pipe);
  if (!pipe.file_size) {
    // Without a size anywhere, the close of the data connection tells it; only one who may set it waits for
    // that.
    const auto size = ftp_parse_transfer_size(reply.text);
    if (size) {
      DRAVEX_TRY(check_file_size(pipe, *size));
    } else if (!may_set_file_size(pipe.server()) || pi_get_file_size(pipe) != 0) {
      return FTP_FILE_SIZE_MISMATCH;
    }
  }
  ftp_settle_form(pipe.server().file, pipe.file_form);
  return ftp_pipe_receive_unit(pipe);
}

// The close of the data connection ends a transfer of unknown size, cut short or not. Only a positive
// completion says that nothing is missing; anything else, a reply that is passed over elsewhere included,
// fails.
result on_transfer_end(ftp_data_pipe& pipe, const ftp_reply& reply) {
  constexpr uint16_t POSITIVE_COMPLETION = 2;  // the first digit of a code
  constexpr uint16_t FIRST_DIGIT = 100;
  if (static_cast<uint16_t>(reply.code) / FIRST_DIGIT != POSITIVE_COMPLETION) return FTP_CONNECTION_CLOSED;
  return ftp_pipe_take_size_from_close(pipe);
}

// The transfer and the ABOR each get a reply, or share one. The pipe goes on at the first.
result on_abort(ftp_data_pipe& pipe, const ftp_reply& reply) {
  pipe.is_abort_unanswered = reply.code != NOT_IMPLEMENTED;
  if (pipe.is_abort_unanswered) return ftp_pipe_become_ready(pipe);
  pipe.transfer = false;
  return ftp_pipe_send_command(pipe, QUIT);
}

result on_quit(ftp_data_pipe& pipe, const ftp_reply& /*reply*/) {
  pipe.control.close();
  return ftp_pipe_become_ready(pipe);
}

template <ftp_command Next>
result go_on_with(ftp_data_pipe& pipe, const ftp_reply& /*reply*/) {
  return ftp_pipe_send_command(pipe, Next);
}

struct expected_replies {
  ftp_command command;
  std::vector<ftp_code> codes;  // empty: every code
  result (*handle)(ftp_data_pipe&, const ftp_reply&);
};

const expected_replies DIALOGUE[] = {
    {CONNECT, {GREETING, LOGGED_IN}, on_greeting},
    {USER, {LOGGED_IN, COMMAND_OK, NEED_PASSWORD, NOT_LOGGED_IN, UNAVAILABLE}, on_login},
    {PASS, {LOGGED_IN, NOT_LOGGED_IN, UNAVAILABLE}, on_login},
    {FEAT, {FEATURE_LIST, NOT_IMPLEMENTED, UNAVAILABLE}, on_features},
    {CWD, {FILE_ACTION_OK, UNAVAILABLE}, on_directory},
    {TYPE, {COMMAND_OK}, go_on_with<MDTM>},
    {MDTM, {FILE_STATUS, NOT_IMPLEMENTED, UNAVAILABLE}, go_on_with<SIZE>},
    {SIZE, {FILE_STATUS, NOT_IMPLEMENTED, UNAVAILABLE}, on_size},
    {PASV, {PASSIVE_MODE}, on_passive_mode},
    {REST, {RESTART_ACCEPTED, NOT_IMPLEMENTED}, on_restart},
    {RETR, {TRANSFER_STARTING, OPENING_DATA_CONNECTION, UNAVAILABLE}, on_retrieve},
    {RETR_END, {}, on_transfer_end},
    {ABOR, {NO_TRANSFER, TRANSFER_COMPLETE, TRANSFER_ABORTED, NOT_IMPLEMENTED}, on_abort},
    {QUIT, {GOODBYE, TRANSFER_COMPLETE, TRANSFER_ABORTED}, on_quit},
};

// Replies that come unasked, or late for a transfer that has ended.
bool is_stray(const ftp_data_pipe& pipe, ftp_code code) {
  if (code == GREETING || code == LOCAL_ERROR || code == TRANSFER_COMPLETE) return true;
  return pipe.is_abort_unanswered &&
         (code == NO_TRANSFER || code == TRANSFER_ABORTED || code == NOT_IMPLEMENTED);
}

// Older servers answer a command that they do not know as a syntax error. To the commands that a server need
// not know, that is the same as "not implemented".
ftp_reply as_understood(ftp_command command, ftp_reply reply) {
  const bool is_optional = command == FEAT || command == MDTM || command == SIZE;
  if (is_optional && (reply.code == SYNTAX_ERROR || reply.code == PARAMETER_SYNTAX_ERROR)) {
    reply.code = NOT_IMPLEMENTED;
  }
  return reply;
}

}  // namespace

result ftp_pipe_handle_reply(ftp_data_pipe& pipe, const ftp_reply& received) {
  const ftp_reply reply = as_understood(pipe.last_command, received);
  const expected_replies& expected =
      *std::ranges::find(DIALOGUE, pipe.last_command, &expected_replies::command);
  if (expected.codes.empty() || std::ranges::count(expected.codes, reply.code) != 0) {
    return expected.handle(pipe, reply);
  }
  if (is_stray(pipe, reply.code)) return ftp_pipe_skip_reply(pipe);
  return reply.code == NOT_IMPLEMENTED ? FTP_BAD_COMMAND : FTP_UNEXPECTED_REPLY;
}

}  // namespace dravex
