// The blocks that peers ask of a torrent task, read for them without holding up the core thread: bytes still
// in the open sub-file's write cache are copied at once, the rest are read on a file worker. A block whose
// bytes are on their way to the disk is tried again every 500 ms while its piece stays verified. Core
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <span>

#include "bittorrent/bt_wire_messages.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/result.h"

namespace dravex {

struct bt_task;
struct bt_data_pipe;

// SUCCESS with the block's bytes, or FAILURE when the block is not to be served after all.
using block_read_done = std::function<void(result, std::span<const uint8_t>)>;

struct block_read_job;  // shared with the file worker that reads

struct block_read {
  block_read(const bt_data_pipe& asker, const bt_block& asked, block_read_done then);
  block_read(const block_read&) = delete;
  block_read& operator=(const block_read&) = delete;
  ~block_read();

  const bt_data_pipe* pipe;              // whose request it is
  std::weak_ptr<const bool> pipe_alive;  // a read of a closed pipe ends without a call
  bt_block block;
  block_read_done done;
  uint32_t failed_reads = 0;
  scoped_timer retry;
  std::shared_ptr<block_read_job> job;  // while a worker reads
};

// A task's reads in progress.
using bt_block_reads = std::list<block_read>;

// Reads a block of a verified piece for the pipe. FAILURE when the block is not ours to serve, and nothing
// follows; otherwise `done` follows once, before this returns when the write cache holds every byte.
result bdm_bt_pipe_read_data_buffer(bt_task& task, const bt_data_pipe& pipe, const bt_block& block,
                                    block_read_done done);

// The pipe goes: none of its reads calls back.
void bdm_bt_pipe_clear_read_data_buffer(bt_task& task, const bt_data_pipe& pipe);

}  // namespace dravex
