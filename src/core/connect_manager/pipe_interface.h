// How a pipe reaches whatever it fetches for, without knowing what that is: the data manager of a task, or a
// small HTTP job. The owner of a pipe attaches its interface, which outlives the attachment.
// Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/connect_manager/data_pipe.h"
#include "core/data_manager/data_buffer.h"
#include "core/data_manager/file_version.h"

namespace dravex {

struct connect_manager;

enum class pipe_interface_type {
  common,
  speedup,  // one file of a torrent, fetched from servers or from peers of our own protocol
  bt,
  emule,
  emule_sub,
  magnet,
  none,  // the pipe has no interface
};

enum class file_type { unknown, binary, other };  // as the file's suffix tells

// Hands back the piece that was to be filled.
using read_data_callback = std::function<void(result code, range_data_buffer piece)>;

// Any slot may stay empty. Ranges are in the pipe's own space unless a name or a type says otherwise.
// Filled by: core/data_manager/data_demand.cpp (P2SP tasks), bittorrent/bt_data_manager.cpp (a torrent's
// files), bittorrent/bt_acceleration.cpp (a sub-file fetched from servers), emule/emule_data_manager.cpp,
// transfer/http_data_pipe/mini_http_job.cpp. Any of these calls may close the pipe: see docs/pipes.md.
struct pipe_function_table {
  // The range switch of a torrent's file. Without it the pipe's space is the dispatcher's.
  std::function<pipe_range(range dispatcher_units)> get_dispatcher_range;
  std::function<range(pipe_range units)> set_dispatcher_range;

  std::function<uint64_t()> get_file_size;
  std::function<result(data_pipe& pipe, uint64_t size)> set_file_size;
  // True when the reply shows another version of the file than the one received so far, which is dropped.
  std::function<bool(const reply_validators& reply)> note_file_validators;
  std::function<result(size_t length, data_buffer& buffer)> get_data_buffer;
  std::function<result(data_pipe& pipe, range_data_buffer piece)> put_data;
  std::function<result(range_data_buffer piece, read_data_callback done)> read_data;
  std::function<void(data_pipe& pipe)> notify_dispatch_data_finish;
  std::function<file_type()> get_file_type;
  std::function<std::string()> get_file_suffix;
  std::function<void(std::string_view suffix)> set_file_suffix;
  std::function<const range_list*()> get_checked_range_list;
};

struct pipe_interface {
  pipe_interface_type type = pipe_interface_type::common;
  uint32_t file_index = NO_FILE_INDEX;
  pipe_function_table functions;
  connect_manager* manager = nullptr;  // null for pipes that no connect manager owns
};

// Without an interface or a slot, a question is answered with nothing and an order succeeds without effect.

[[nodiscard]] pipe_interface_type pi_get_pipe_interface_type(const data_pipe& pipe);

// Gives the pipe a range of the dispatcher's space, through its kind's change_ranges.
result pi_pipe_change_range(data_pipe& pipe, range units, bool restart = false);

// From the dispatcher's space into the pipe's, and back. Unchanged without a range switch.
[[nodiscard]] pipe_range pi_pipe_get_dispatcher_range(const data_pipe& pipe, range units);
[[nodiscard]] range pi_pipe_set_dispatcher_range(const data_pipe& pipe, pipe_range units);

// 0 while no size is known.
[[nodiscard]] uint64_t pi_get_file_size(const data_pipe& pipe);

// When this replaces a known size, the other pipes of the resource are closed: what they are receiving
// belongs to the old file. The caller itself may find that it has lost its interface.
result pi_set_file_size(data_pipe& pipe, uint64_t size);

// What a reply of the origin says about the version of the file. When it is another version than before, the
// other pipes of the resource are closed, as for a new size.
void pi_note_file_validators(data_pipe& pipe, const reply_validators& reply);

// Straight from the pool when there is no slot. After a refusal the pipe asks again later.
result pi_get_data_buffer(data_pipe& pipe, size_t length, data_buffer& buffer);

result pi_put_data(data_pipe& pipe, range_data_buffer piece);

// NOT_IMPLEMENT without a slot, because nothing would ever call back.
result pi_pipe_read_data_buffer(data_pipe& pipe, range_data_buffer piece, read_data_callback done);

// The pipe has run out of work, and may be given its next range from inside this call.
void pi_notify_dispatch_data_finish(data_pipe& pipe);

[[nodiscard]] file_type pi_get_file_type(const data_pipe& pipe);
[[nodiscard]] std::string pi_get_file_suffix(const data_pipe& pipe);
void pi_set_file_suffix(data_pipe& pipe, std::string_view suffix);
[[nodiscard]] const range_list* pi_get_checked_range_list(const data_pipe& pipe);

}  // namespace dravex
