// The record behind file_manager.h, shared by the file manager's own sources. Core thread only.
//
// The calls of the interface only queue work. advance_file starts whatever may start and makes the callbacks
// that are due; it runs after every completion, and never inside a call of the interface.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_manager/file_manager.h"
#include "platform/asyn_frame/messages.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/file.h"

namespace dravex {

struct write_request {
  buffer_list pieces;
  write_callback on_written;
  size_t pieces_written = 0;
  int failures = 0;
  std::optional<result> outcome;  // once set, only the callback is left
};

struct read_request {
  std::deque<fs_read_param> parts;
  file_callback on_read;
  int failures = 0;
  std::optional<result> outcome;
};

// Requests end in order, and only the first can be on a worker.
template <typename Request>
struct request_queue {
  std::deque<Request> requests;
  bool in_flight = false;
};

struct checkpoint_request {
  fs_checkpoint_param parameter;
  record_claim claim = record_claim::units;  // that of the newest content
  std::vector<checkpoint_callback> callbacks;
};

struct size_change {
  bool empties_file = false;
  std::vector<file_callback> callbacks;
};

struct close_request {
  file_callback on_closed;
  std::optional<uint64_t> size_to_finish;
  result outcome = SUCCESS;
};

// The copy in which a finished file's blocks are put in order.
struct ordered_copy {
  file_handle descriptor;
  data_buffer block;
  bool complete = false;
};

struct tmp_file {
  std::string path;
  std::string name;
  block_layout layout;

  file_handle descriptor;
  bool created = false;
  result open_error = SUCCESS;
  msg_id open_message = NO_MESSAGE;
  int operations_in_flight = 0;
  scoped_timer next_advance;

  request_queue<write_request> writes;
  request_queue<read_request> reads;

  uint64_t size_on_disk = 0;
  uint64_t growth_target = 0;
  file_callback on_growth_failure;
  bool growing = false;

  write_mode mode = write_mode::direct;
  // Block-index mode: absent until the sizes are known. A body whose length its server never sends is known
  // only at its end, and cannot wait in memory: until then it is written in place, and its blocks keep their
  // places when the index is made.
  std::optional<disk_block_index> index;
  uint32_t written_slots = 0;  // slots beyond these belong to the write in flight
  uint64_t in_place_end = 0;   // block-index mode: how far the writes made in place have reached

  std::optional<checkpoint_request> waiting_checkpoint;
  bool checkpointing = false;
  bool replacing_alone = false;  // the checkpoint in flight leaves the data file alone
  result last_checkpoint = SUCCESS;
  // The kernel reports lost pages once and then calls them clean, so a later sync would succeed falsely.
  result sync_error = SUCCESS;

  std::optional<size_change> resizing;
  std::optional<close_request> closing;
  ordered_copy copy;
  bool closed = false;

  [[nodiscard]] std::string full_path() const { return path + name; }
};

void advance_file(tmp_file& file);
void schedule_advance(tmp_file& file);

// The handler gets (Param&, result). There is no time-out: a file operation cannot be taken back, so its own
// result is the only true one.
template <typename Param, typename Handler>
msg_id post_file_operation(tmp_file& file, int descriptor, Param parameter, Handler handler) {
  ++file.operations_in_flight;
  auto on_done = [&file, handler = std::move(handler)](Param& answered, const completion& done) {
    --file.operations_in_flight;
    handler(answered, done.operation_code);
    advance_file(file);
  };
  return post_operation(descriptor, std::move(parameter), NO_TIMEOUT, std::move(on_done));
}

// file_transfers.cpp

// Settles every queued request, whatever the operation in flight comes to.
void withdraw_transfers(tmp_file& file, result write_code, result read_code);
void report_ended_transfers(tmp_file& file);
void start_transfers(tmp_file& file);

// file_finishing.cpp

// Needs an idle file. The work runs on through its own completions; a failure goes to the close's outcome.
void start_finishing(tmp_file& file, uint64_t file_size);

}  // namespace dravex
