// The pieces of one file that are held in memory, and the units that have been received. Core thread only.
#pragma once

#include <cstdint>
#include <span>

#include "core/data_manager/block_hashes.h"
#include "core/data_manager/data_buffer.h"
#include "platform/containers/range_list.h"

namespace dravex {

inline constexpr uint32_t MAX_FLUSH_UNIT_NUM = 32;  // the buffered units from which a partial flush starts

struct data_receiver {
  range_list received;  // in memory, being written or written
  range_list buffered;  // the units of `pieces`
  buffer_list pieces;   // never overlapping
};

// Takes only the units that are new: what has been received, and perhaps checked, is never overwritten.
void data_receiver_add_buffer(data_receiver& receiver, range_data_buffer piece);

// The units are no longer received, and those in memory are dropped.
void data_receiver_del_buffer(data_receiver& receiver, range units);

// Hands over every piece. Their units stay received.
[[nodiscard]] buffer_list data_receiver_cp_buffer(data_receiver& receiver);

// Hands over what is worth a write now: nothing below MAX_FLUSH_UNIT_NUM, else the pieces of wholly received
// blocks, and all pieces when more than half would stay behind.
[[nodiscard]] buffer_list data_receiver_take_due_pieces(data_receiver& receiver, block_layout layout);

// Fills the buffer from the start of a unit on. The units must be buffered.
void data_receiver_read(const data_receiver& receiver, uint32_t first_unit, std::span<uint8_t> buffer);

}  // namespace dravex
