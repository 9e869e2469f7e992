// The data connection of an FTP pipe. A transfer always runs towards the file's end; the pipe takes it unit
// by unit, and breaks it off when the next unit is not wanted.

#include <algorithm>
#include <utility>

#include "core/connect_manager/pipe_interface.h"
#include "platform/os/clock.h"
#include "transfer/ftp_data_pipe/ftp_pipe_steps.h"
#include "transfer/socket_proxy/speed_limit.h"

namespace dravex {
namespace {

uint64_t bytes_to_file_end(const ftp_data_pipe& pipe) {
  return pipe.file_size.value_or(0) - pipe.piece.offset();
}

size_t unit_length(const ftp_data_pipe& pipe) {
  return std::min<uint64_t>(bytes_to_file_end(pipe), DATA_UNIT_SIZE);
}

// The data connection is closed first: some servers read no command while they are sending.
result end_transfer(ftp_data_pipe& pipe) {
  pipe.data.close();
  return ftp_pipe_send_command(pipe, pipe.transfer ? ftp_command::ABOR : ftp_command::QUIT);
}

result ftp_pipe_range_success(ftp_data_pipe& pipe, range unit) {
  const range rest_of_file = range::between(unit.end(), compute_unit_num(pipe.file_size.value_or(0)));
  dp_delete_uncomplete_ranges(pipe, unit);
  pipe.download_range = {};
  if (!pipe.any_range) {
    // Any other range would mean starting from the beginning again.
    pipe.uncompleted.clear();
    if (!rest_of_file.empty()) dp_add_uncomplete_ranges(pipe, rest_of_file);
  }
  if (pipe.uncompleted.empty()) pi_notify_dispatch_data_finish(pipe);

  const range wanted = dp_get_uncomplete_ranges_head_range(pipe);
  if (rest_of_file.empty() || wanted.index != unit.end() || !ftp_pipe_take_next_unit(pipe))
    return end_transfer(pipe);
  if (wanted.num == 1) pi_notify_dispatch_data_finish(pipe);  // in time for the transfer to go on
  return ftp_pipe_receive_unit(pipe);
}

result hand_over_unit(ftp_data_pipe& pipe) {
  const range unit = pipe.piece.units;
  if (pipe.file_size != 0U) {
    DRAVEX_TRY(pi_put_data(pipe, std::exchange(pipe.piece, {})));
    // A server that starts from the beginning every time has not shown that it gets anywhere.
    if (pipe.any_range) pipe.source->retry_count = pipe.source->retry_interval = 0;
    return ftp_pipe_range_success(pipe, unit);
  }

  if (pi_get_file_size(pipe) != 0 || pi_set_file_size(pipe, 0) != SUCCESS) return FTP_FILE_SIZE_MISMATCH;
  pipe.uncompleted.clear();
  pipe.download_range = {};
  return end_transfer(pipe);
}

// Only the close of the connection marks the file's end. A further byte shows a wrong size, or a restart
// offset that was not obeyed.
void confirm_file_end(ftp_data_pipe& pipe) {
  socket_proxy_uncomplete_recv(pipe.data, 1, [&pipe](result code, std::span<const uint8_t> /*surplus*/) {
    if (code == SOCKET_CLOSED) return ftp_pipe_fail_on_error(pipe, hand_over_unit(pipe));
    ftp_pipe_fail_on_error(pipe, code == SUCCESS ? FTP_FILE_SIZE_MISMATCH : code);
  });
}

void wait_for_buffer(ftp_data_pipe& pipe) {
  pipe.buffer_timer.start_once(get_buffer_wait_timeout(calculate_speed(pipe.received)),
                               [&pipe] { ftp_pipe_fail_on_error(pipe, ftp_pipe_receive_unit(pipe)); });
}

// The close of the data connection may have cut the transfer short: the server's reply tells.
result await_verdict(ftp_data_pipe& pipe) {
  pipe.data.close();
  return ftp_pipe_await_reply(pipe, ftp_command::RETR_END);
}

// A transfer of unknown size is taken as it comes, until the close.
void receive_block(ftp_data_pipe& pipe, size_t length) {
  const bool sized = pipe.file_size.has_value();
  auto on_received = [&pipe, sized](result code, data_buffer buffer, size_t received) {
    pipe.piece.buffer = std::move(buffer);
    pipe.piece.data_length += static_cast<uint32_t>(received);
    pipe.last_data_time = ka_monotonic_ms();
    add_speed_record(pipe.received, received);
    const bool closed = code == SOCKET_CLOSED || (code == SUCCESS && received == 0);
    if (!sized && closed) return ftp_pipe_fail_on_error(pipe, await_verdict(pipe));
    ftp_pipe_fail_on_error(pipe, code == SUCCESS ? ftp_pipe_receive_unit(pipe) : code);
  };
  socket_proxy_recv_into(pipe.data, std::move(pipe.piece.buffer), pipe.piece.data_length, length,
                         sized ? recv_mode::WHOLE : recv_mode::PARTIAL, on_received);
}

// Borrows a buffer for the unit, or waits for one.
result receive_missing(ftp_data_pipe& pipe, size_t missing) {
  pipe.buffer_wait = !pipe.piece.buffer && pi_get_data_buffer(pipe, missing, pipe.piece.buffer) != SUCCESS;
  if (pipe.buffer_wait) {
    wait_for_buffer(pipe);
  } else {
    receive_block(pipe, std::min<size_t>(missing, sl_get_p2s_recv_block_size()));
  }
  return SUCCESS;
}

// Hands over each full unit and goes on with the next, until the close.
result receive_unsized_unit(ftp_data_pipe& pipe) {
  if (pipe.piece.data_length == DATA_UNIT_SIZE) {
    const range unit = pipe.piece.units;
    DRAVEX_TRY(pi_put_data(pipe, std::exchange(pipe.piece, {})));
    dp_delete_uncomplete_ranges(pipe, unit);
    pipe.download_range = {};
    // Only the transfer from the start can tell the size.
    if (!ftp_pipe_take_next_unit(pipe) || pipe.piece.units.index != unit.end()) return end_transfer(pipe);
  }
  return receive_missing(pipe, DATA_UNIT_SIZE - pipe.piece.data_length);
}

}  // namespace

void ftp_pipe_use_file_size(ftp_data_pipe& pipe, uint64_t size) {
  pipe.file_size = size;
  offer_whole_file(pipe, size);
  dp_adjust_uncomplete_2_can_download_ranges(pipe);
}

bool ftp_pipe_take_next_unit(ftp_data_pipe& pipe) {
  const range head = dp_get_uncomplete_ranges_head_range(pipe);
  if (head.empty()) {
    pipe.uncompleted.clear();
    pipe.download_range = {};
    return false;
  }
  pipe.piece = {.units = {head.index, 1}};
  dp_set_download_range(pipe, pipe.piece.units);
  return true;
}

result ftp_pipe_open_pasv(ftp_data_pipe& pipe) {
  ka_sockaddr server;
  DRAVEX_TRY(socket_proxy_get_peer(pipe.control, server));
  server.port = ka_htons(pipe.data_port);
  DRAVEX_TRY(socket_proxy_create(pipe.data, socket_type::STREAM));
  auto retrieve = [](ftp_data_pipe& connected) {
    return ftp_pipe_send_command(connected, ftp_command::RETR);
  };
  socket_proxy_connect(pipe.data, server, ftp_pipe_then(pipe, retrieve));
  return SUCCESS;
}

// The size goes to the owner before the short last unit.
result ftp_pipe_take_size_from_close(ftp_data_pipe& pipe) {
  const uint64_t size = pipe.piece.offset() + pipe.piece.data_length;
  if (size == 0) {
    pipe.file_size = 0;
    return hand_over_unit(pipe);
  }
  if (pi_set_file_size(pipe, size) != SUCCESS) return FTP_FILE_SIZE_MISMATCH;
  ftp_pipe_use_file_size(pipe, size);
  if (pipe.piece.data_length > 0) return hand_over_unit(pipe);
  // The file ends at a unit's border, and every unit of it has been handed over.
  pipe.piece = {};
  pipe.download_range = {};
  pipe.uncompleted.clear();
  pi_notify_dispatch_data_finish(pipe);
  return end_transfer(pipe);
}

result ftp_pipe_receive_unit(ftp_data_pipe& pipe) {
  if (!pipe.file_size) return receive_unsized_unit(pipe);
  const size_t missing = unit_length(pipe) - pipe.piece.data_length;
  if (missing == 0) {
    if (bytes_to_file_end(pipe) > DATA_UNIT_SIZE) return hand_over_unit(pipe);
    confirm_file_end(pipe);
    return SUCCESS;
  }
  return receive_missing(pipe, missing);
}

}  // namespace dravex
