// Keeps the blocks that failed their check, blames their suppliers and judges what to do next. Every kind of
// data manager embeds one. Core thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/containers/range_list.h"

namespace dravex {

struct resource;

// Each resource once; none is owned.
using supplier_list = std::vector<resource*>;

enum class error_block_state {
  culprit_unknown = 0,
  fetch_again = 1,
  origin_suspected = 2,  // to be fetched from the origin
  cannot_correct = 6,    // no pipe would take it
};

struct error_block {
  range units;
  uint32_t error_times = 1;
  error_block_state state = error_block_state::culprit_unknown;
  supplier_list suppliers;  // those that delivered it wrong on their own
};

// Ordered by first unit.
using error_block_list = std::vector<error_block>;

struct correct_manager {
  error_block_list error_blocks;
  range_list priority;  // to be fetched before all other units
  resource* origin = nullptr;
};

enum class correction_verdict {
  unchanged = 0,
  culprit_unknown = -1,
  fetch_again = -2,
  origin_is_wrong = -3,
  hopeless = -4,  // fetching it again does not help; the block is forgotten
};

// Records a failure. A sole supplier other than the origin is blamed, and abandoned after a few times.
[[nodiscard]] correction_verdict correct_manager_add_error_block(correct_manager& manager, range units,
                                                                 const supplier_list& suppliers);

// Only the block of exactly that range.
void correct_manager_erase_error_block(correct_manager& manager, range units);

// Drops the resource from the suppliers of every block.
void correct_manager_erase_abandon_res(correct_manager& manager, const resource& abandoned);
[[nodiscard]] bool correct_manager_is_relate_error_block(const correct_manager& manager, range units);

[[nodiscard]] range_list get_error_block_range_list(const error_block_list& blocks);

// Marks the blocks that lie wholly inside the list.
void set_cannot_correct_error_block_list(error_block_list& blocks, const range_list& units);

}  // namespace dravex
