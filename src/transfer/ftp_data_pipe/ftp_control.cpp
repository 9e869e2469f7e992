// The control connection of an FTP pipe: one command out, then replies in until one answers it.

#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/text/strings.h"
#include "transfer/ftp_data_pipe/ftp_pipe_steps.h"

namespace dravex {
namespace {

// Sends commands on the control connection and collects the answers in pipe.response until a whole
// reply can be parsed and handed to ftp_pipe_handle_reply. That handler usually sends the next
// command, which leads back here, so the session advances from callback to callback. Bytes behind
// a handled reply stay buffered for the next wait. SUCCESS means only that the next step is under
// way; later errors reach ftp_pipe_fail_on_error through the callbacks.
constexpr size_t MAX_REPLY_LENGTH = 4096;
constexpr uint32_t MAX_SKIPPED_REPLIES = 64;  // or a server could keep the pipe waiting for ever
constexpr const char* ANONYMOUS_USER = "anonymous";
constexpr const char* ANONYMOUS_PASSWORD = "anonymous@dravex.invalid";

// A single name goes without its leading '/', and so is looked for in the login directory.
std::string directory_argument(std::string directory) {
  if (directory.ends_with('/')) directory.pop_back();
  // Position 0 for the last '/' means it is the only one: "/pub/" becomes "pub", "/a/b" stays
  // absolute, and "/" ends up as "./".
  if (directory.rfind('/') == 0) directory.erase(0, 1);
  return directory.empty() ? "./" : directory;
}

std::string command_text(const ftp_data_pipe& pipe, ftp_command command) {
  const ftp_resource& server = pipe.server();
  switch (command) {
    case ftp_command::USER: return "USER " + (server.url.user.empty() ? ANONYMOUS_USER : server.url.user);
    case ftp_command::PASS:
      return "PASS " + (server.url.password.empty() ? ANONYMOUS_PASSWORD : server.url.password);
    case ftp_command::FEAT: return "FEAT";
    case ftp_command::CWD:
      return "CWD " + directory_argument(ftp_spell(server.directory, pipe.directory_form));
    case ftp_command::TYPE: return "TYPE I";
    case ftp_command::MDTM: return "MDTM " + ftp_spell(server.file, pipe.file_form);
    case ftp_command::SIZE: return "SIZE " + ftp_spell(server.file, pipe.file_form);
    case ftp_command::PASV: return "PASV";
    // The offset is that of the current piece, so a unit must have been taken before REST is sent.
    case ftp_command::REST: return "REST " + std::to_string(pipe.piece.offset());
    case ftp_command::RETR: return "RETR " + ftp_spell(server.file, pipe.file_form);
    case ftp_command::ABOR: return "ABOR";
    case ftp_command::QUIT: return "QUIT";
    // These two have no text to send, and the empty string makes ftp_pipe_send_command refuse
    // them.
    case ftp_command::CONNECT:
    case ftp_command::RETR_END: break;
  }
  return {};
}

result ftp_pipe_parse_response(ftp_data_pipe& pipe) {
  if (const auto reply = ftp_parse_reply(pipe.response)) {
    // The reply leaves the buffer before it is handled, since the handler may come back to parse
    // this same buffer and would meet it again.
    pipe.response.erase(0, reply->lines.size());
    return ftp_pipe_handle_reply(pipe, *reply);
  }
  if (pipe.response.size() >= MAX_REPLY_LENGTH) return FTP_BUFFER_FULL;

  auto on_received = [&pipe](result code, std::span<const uint8_t> bytes) {
    pipe.last_data_time = ka_monotonic_ms();
    pipe.response += text_of(bytes);
    ftp_pipe_fail_on_error(pipe, code == SUCCESS ? ftp_pipe_parse_response(pipe) : code);
  };
  // Asking only for the room that is left keeps the buffer within MAX_REPLY_LENGTH, and the check
  // above ensures that this is never zero.
  socket_proxy_uncomplete_recv(pipe.control, MAX_REPLY_LENGTH - pipe.response.size(), on_received);
  return SUCCESS;
}

void expect_reply_to(ftp_data_pipe& pipe, ftp_command command) {
  // ftp_pipe_handle_reply picks the acceptable codes and the handler by last_command, so this must
  // be set before a reply is parsed.
  pipe.last_command = command;
  pipe.skipped_replies = 0;
  pipe.last_data_time = ka_monotonic_ms();
}

}  // namespace

result ftp_pipe_send_command(ftp_data_pipe& pipe, ftp_command command) {
  const std::string text = command_text(pipe, command);
  // A control byte comes from a decoded name, or one that a reply suggested.
  if (text.empty() || has_control_byte(text)) return FTP_BAD_COMMAND;

  expect_reply_to(pipe, command);
  // The line end is added after the check for control bytes, which it would not pass itself.
  socket_proxy_send(pipe.control, bytes_of(text + "\r\n"), ftp_pipe_then(pipe, ftp_pipe_parse_response));
  return SUCCESS;
}

result ftp_pipe_await_reply(ftp_data_pipe& pipe, ftp_command awaited) {
  expect_reply_to(pipe, awaited);
  // Parses before receiving, because the awaited reply may already be buffered behind the previous
  // one.
  return ftp_pipe_parse_response(pipe);
}

result ftp_pipe_skip_reply(ftp_data_pipe& pipe) {
  // The command stays the same, so the next reply is still matched against it. 64 replies may be
  // skipped for one command; the 65th fails the pipe.
  return ++pipe.skipped_replies > MAX_SKIPPED_REPLIES ? FTP_UNEXPECTED_REPLY : ftp_pipe_parse_response(pipe);
}

}  // namespace dravex
