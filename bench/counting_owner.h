// The owner of a pipe that a benchmark drives: its buffers come from the heap, and what arrives is counted
// and dropped, so that only the pipe's own work is measured.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/connect_manager/pipe_interface.h"
#include "core/data_manager/data_buffer.h"

namespace dravex {

inline pipe_interface counting_owner(std::atomic<uint64_t>& received) {
  pipe_interface interface;
  interface.functions.get_data_buffer = [](size_t length, data_buffer& buffer) {
    buffer = data_buffer::unpooled(length);
    return SUCCESS;
  };
  interface.functions.put_data = [&received](data_pipe& /*pipe*/, range_data_buffer piece) {
    received += piece.data_length;
    return SUCCESS;
  };
  return interface;
}

}  // namespace dravex
