// The record of an FTP pipe and its steps, shared by the files that implement it. Core thread only.
//
// A pipe does one thing at a time. A step ends by starting whatever comes next, or answers the code with
// which the pipe fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/data_manager/data_buffer.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/speed_calculator.h"
#include "transfer/ftp_data_pipe/ftp_reply.h"
#include "transfer/ftp_data_pipe/ftp_resource.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

// In the order of a session. CONNECT and RETR_END are sent nowhere: they stand for the replies that no
// command asks for, the greeting and the server's word on a transfer that the data connection's close ended.
enum class ftp_command : uint8_t {
  CONNECT,
  USER,
  PASS,
  FEAT,
  CWD,
  TYPE,
  MDTM,
  SIZE,
  PASV,
  REST,
  RETR,
  RETR_END,
  ABOR,
  QUIT,
};

// In the head, `any_range` tells whether the server takes REST, and `transfer` whether it takes ABOR. The
// download range is the one unit that is being fetched.
struct ftp_data_pipe : data_pipe {
  explicit ftp_data_pipe(ftp_resource& server) : data_pipe{pipe_type::ftp, server} {}

  [[nodiscard]] ftp_resource& server() const { return static_cast<ftp_resource&>(*source); }

  proxy_socket control;
  scoped_timer login_timer;  // holds the connect back while the server's refusals are waited out
  bool is_ready = false;     // logged in, and waiting for a range
  bool is_in_directory = false;
  bool is_abort_unanswered = false;
  ftp_command last_command = ftp_command::CONNECT;
  std::string response;  // received and not handled yet
  uint32_t skipped_replies = 0;
  url_form directory_form = url_form::AS_GIVEN;
  url_form file_form = url_form::AS_GIVEN;
  std::optional<uint64_t> file_size;  // none: the data connection's close tells it, if the server agrees

  proxy_socket data;
  uint16_t data_port = 0;
  range_data_buffer piece;  // its length counts the bytes received so far
  scoped_timer buffer_timer;
  speed_calculator received;
};

// The life of a pipe: ftp_data_pipe.cpp.

result ftp_pipe_open(ftp_data_pipe& pipe);

// Starts on the pipe's ranges, or asks for some.
result ftp_pipe_become_ready(ftp_data_pipe& pipe);

// The failure exit, for any code but SUCCESS.
void ftp_pipe_fail_on_error(ftp_data_pipe& pipe, result code);

// A callback for a socket operation, which goes on with the step when the operation has succeeded.
socket_callback ftp_pipe_then(ftp_data_pipe& pipe, result (*step)(ftp_data_pipe&));

// The control connection: ftp_control.cpp.

result ftp_pipe_send_command(ftp_data_pipe& pipe, ftp_command command);

// Waits for a reply that was not asked for, to CONNECT or RETR_END.
result ftp_pipe_await_reply(ftp_data_pipe& pipe, ftp_command awaited);

// Passes over a reply and waits for the next.
result ftp_pipe_skip_reply(ftp_data_pipe& pipe);

// What each reply leads to: ftp_dialogue.cpp.

result ftp_pipe_handle_reply(ftp_data_pipe& pipe, const ftp_reply& received);

// The data connection: ftp_transfer.cpp.

// The file's size, now known: the pipe's ranges end with the file.
void ftp_pipe_use_file_size(ftp_data_pipe& pipe, uint64_t size);

// Makes the first uncompleted unit the download range. False when there is none.
[[nodiscard]] bool ftp_pipe_take_next_unit(ftp_data_pipe& pipe);

// Connects, and then sends RETR.
result ftp_pipe_open_pasv(ftp_data_pipe& pipe);

// Receives the download range, and the units that follow it for as long as they are wanted.
result ftp_pipe_receive_unit(ftp_data_pipe& pipe);

// For a transfer of unknown size that the server has said was whole: what came before the close of the
// data connection is the file.
result ftp_pipe_take_size_from_close(ftp_data_pipe& pipe);

}  // namespace dravex
