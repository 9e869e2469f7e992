// The FTP pipe's rows in the core, and its life from open to close.
#include "transfer/ftp_data_pipe/ftp_data_pipe.h"

#include "core/connect_manager/kinds.h"
#include "core/connect_manager/pipe_interface.h"
#include "core/download_task/download_task.h"
#include "platform/os/clock.h"
#include "transfer/ftp_data_pipe/ftp_pipe_steps.h"

namespace dravex {
namespace {

ftp_data_pipe& as_ftp(data_pipe& pipe) {
  return static_cast<ftp_data_pipe&>(pipe);
}

const ftp_resource& as_ftp(const resource& source) {
  return static_cast<const ftp_resource&>(source);
}

result ftp_pipe_create(resource& source, pipe_ptr& created) {
  created.reset(new ftp_data_pipe{static_cast<ftp_resource&>(source)});
  created->any_range = as_ftp(source).restart != ftp_restart_support::REFUSED;
  return SUCCESS;
}

result ftp_pipe_handle_connect(ftp_data_pipe& pipe) {
  // An HTTP proxy carries no FTP, and would keep the pipe waiting for a greeting that it never sends.
  if (socket_proxy_is_proxied(pipe.control)) return FTP_THROUGH_HTTP_PROXY;
  pipe.state_time = ka_monotonic_ms();
  if (pipe.can_download.empty()) dp_add_can_download_ranges(pipe, UNSIZED_FILE_RANGE);
  // The greeting tells whether a login is needed at all.
  return ftp_pipe_await_reply(pipe, ftp_command::CONNECT);
}

result connect_control(ftp_data_pipe& pipe) {
  DRAVEX_TRY(socket_proxy_create(pipe.control, socket_type::STREAM));
  pipe.last_data_time = NO_TIME;
  pipe.is_in_directory = false;
  pipe.response.clear();
  const url_object& url = pipe.server().url;
  return socket_proxy_connect_by_domain(pipe.control, url.host, url.port,
                                        ftp_pipe_then(pipe, ftp_pipe_handle_connect));
}

result start_on_ranges(ftp_data_pipe& pipe) {
  pipe.is_ready = false;
  if (!pipe.control.is_open()) return ftp_pipe_open(pipe);
  return ftp_pipe_send_command(pipe, pipe.is_in_directory ? ftp_command::PASV : ftp_command::CWD);
}

// A pipe that is at work takes the new range up at the end of its present unit.
result ftp_pipe_change_ranges(ftp_data_pipe& pipe, range units) {
  if (units.empty()) return FTP_NO_RANGE;
  if (pipe.state == pipe_state::failure) return FTP_WRONG_STATE;
  if (!pipe.any_range && units.index != 0) return FTP_RANGE_NOT_SUPPORTED;

  pipe.uncompleted.clear();
  dp_add_uncomplete_ranges(pipe, units);
  if (pipe.is_ready) ftp_pipe_fail_on_error(pipe, start_on_ranges(pipe));
  return SUCCESS;
}

// Ends the server for good, and its task with the code when nothing else serves it: the host can tell the
// user why, where a task that had gone idle would only say that nothing came.
void end_server(ftp_data_pipe& pipe, result code) {
  ftp_resource& server = pipe.server();
  server.state = resource_state::abandoned;
  download_task* const task = dp_get_task_ptr(pipe);
  if (task == nullptr || !server.is_origin || task->state != download_task_state::RUNNING) return;
  const pipe_counts counts = cm_get_pipe_counts(task->connections);
  if (counts.working_server + counts.working_peer + counts.cdn == 0) dt_failure_exit(*task, code);
}

// A wrong user or password stays wrong, and a server may lock the account after a few refusals. A server
// that is full, or still counts the connection of a program that was just killed, refuses a right login the
// same way, but only for a while: the tries are spread over half a minute before the login is taken for
// wrong.
constexpr uint32_t MAX_REFUSED_LOGINS = 3;
constexpr uint32_t FIRST_LOGIN_WAIT_MS = 10'000;  // doubled after each refusal

// Once a login has been accepted, a refusal is the server's limit on connections, which passes. A refusal
// that a pipe met while the server was waited for counts with the one that began the wait.
void note_refused_login(ftp_data_pipe& pipe) {
  ftp_resource& server = pipe.server();
  if (server.has_accepted_login || ftp_login_wait_ms(server) != 0) return;
  if (++server.refused_logins >= MAX_REFUSED_LOGINS) return end_server(pipe, FTP_LOGIN_FAILED);
  server.next_login_time = ka_monotonic_ms() + (FIRST_LOGIN_WAIT_MS << (server.refused_logins - 1));
}

constexpr resource_kind FTP_RESOURCE_KIND{
    .create_server =
        [](const server_source& server, resource_ptr& created) {
          return ftp_resource_create(server.url, server.is_origin, created);
        },
    .create_pipe = ftp_pipe_create,
    .keeps_failures_when_connected = true,  // until data comes: a login does not show that the file is there
    .is_support_range =
        [](const resource& source) { return as_ftp(source).restart == ftp_restart_support::OFFERED; },
    .get_file_name = [](resource& source) { return ftp_resource_get_file_name(as_ftp(source)); },
};

constexpr pipe_kind FTP_PIPE_KIND{
    .open = [](data_pipe& pipe) { return ftp_pipe_open(as_ftp(pipe)); },
    .close = [](std::unique_ptr<data_pipe> pipe) { pipe.reset(); },
    .change_ranges = [](data_pipe& pipe, range units,
                        bool /*restart*/) { return ftp_pipe_change_ranges(as_ftp(pipe), units); },
    .get_speed = [](data_pipe& pipe) { return calculate_speed(as_ftp(pipe).received); },
};

}  // namespace

result init_ftp_pipe_module() {
  register_resource_kind(resource_type::ftp, FTP_RESOURCE_KIND);
  register_pipe_kind(pipe_type::ftp, FTP_PIPE_KIND);
  return SUCCESS;
}

result ftp_pipe_open(ftp_data_pipe& pipe) {
  pipe.state = pipe_state::connecting;
  if (const uint32_t wait_ms = ftp_login_wait_ms(pipe.server()); wait_ms != 0) {
    pipe.login_timer.start_once(std::chrono::milliseconds{wait_ms},
                                [&pipe] { ftp_pipe_fail_on_error(pipe, connect_control(pipe)); });
    return SUCCESS;
  }
  return connect_control(pipe);
}

result ftp_pipe_become_ready(ftp_data_pipe& pipe) {
  pipe.state = pipe_state::downloading;
  if (!pipe.uncompleted.empty()) return start_on_ranges(pipe);
  pipe.is_ready = true;
  pi_notify_dispatch_data_finish(pipe);
  return SUCCESS;
}

void ftp_pipe_fail_on_error(ftp_data_pipe& pipe, result code) {
  if (code == SUCCESS) return;
  pipe.state = pipe_state::failure;
  pipe.piece = {};
  pipe.data.close();
  pipe.control.close();
  if (code == FTP_FILE_SIZE_MISMATCH) pipe.server().state = resource_state::abandoned;
  if (code == FTP_LOGIN_FAILED) note_refused_login(pipe);
  if (code == FTP_THROUGH_HTTP_PROXY) end_server(pipe, code);
  record_server_failure(pipe, pipe.server(), code == SOCKET_CLOSED ? FTP_CONNECTION_CLOSED : code);
}

socket_callback ftp_pipe_then(ftp_data_pipe& pipe, result (*step)(ftp_data_pipe&)) {
  return [&pipe, step](result code) { ftp_pipe_fail_on_error(pipe, code == SUCCESS ? step(pipe) : code); };
}

}  // namespace dravex
