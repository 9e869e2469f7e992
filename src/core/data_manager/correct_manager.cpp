// Blocks that failed their check, the blame on their suppliers, and what to do next.
#include "core/data_manager/correct_manager.h"

#include <algorithm>

#include "core/connect_manager/resource.h"

namespace dravex {
namespace {

constexpr uint32_t FAILURES_TO_SUSPECT_ORIGIN = 4;
constexpr uint32_t FAILURES_TO_GIVE_UP = 6;
constexpr uint32_t ERRORS_TO_ABANDON_PEER = 4;
constexpr uint32_t ERRORS_TO_ABANDON_OTHER = 5;

void correct_manager_inc_res_error_times(resource& culprit) {
  const uint32_t limit =
      culprit.type == resource_type::p2p ? ERRORS_TO_ABANDON_PEER : ERRORS_TO_ABANDON_OTHER;
  if (++culprit.error_times >= limit) culprit.state = resource_state::abandoned;
}

void blame(const correct_manager& manager, error_block& block, resource& culprit) {
  if (&culprit != manager.origin) correct_manager_inc_res_error_times(culprit);
  if (std::ranges::count(block.suppliers, &culprit) == 0) block.suppliers.push_back(&culprit);
}

correction_verdict judge_first_failure(const correct_manager& manager, error_block& block,
                                       const supplier_list& suppliers) {
  if (suppliers.size() > 1) return correction_verdict::culprit_unknown;
  block.state = error_block_state::fetch_again;
  if (suppliers.empty()) return correction_verdict::fetch_again;

  blame(manager, block, *suppliers.front());
  if (suppliers.front() != manager.origin) return correction_verdict::fetch_again;
  block.state = error_block_state::origin_suspected;
  return correction_verdict::origin_is_wrong;
}

correction_verdict judge_repeated_failure(const correct_manager& manager, error_block& block,
                                          const supplier_list& suppliers) {
  if (suppliers.size() != 1) {
    block.state = error_block_state::fetch_again;
    return correction_verdict::fetch_again;
  }

  blame(manager, block, *suppliers.front());
  if (block.state == error_block_state::origin_suspected) return correction_verdict::origin_is_wrong;
  if (block.state == error_block_state::cannot_correct) return correction_verdict::unchanged;

  const bool ask_origin = block.state == error_block_state::fetch_again &&
                          block.error_times >= FAILURES_TO_SUSPECT_ORIGIN && manager.origin &&
                          !is_abandoned(*manager.origin);
  block.state = ask_origin ? error_block_state::origin_suspected : error_block_state::fetch_again;
  return correction_verdict::fetch_again;
}

}  // namespace

correction_verdict correct_manager_add_error_block(correct_manager& manager, range units,
                                                   const supplier_list& suppliers) {
  error_block_list& blocks = manager.error_blocks;
  const auto place = std::ranges::lower_bound(blocks, units.index, {},
                                              [](const error_block& block) { return block.units.index; });
  if (place == blocks.end() || place->units != units) {
    return judge_first_failure(manager, *blocks.insert(place, {.units = units}), suppliers);
  }
  if (++place->error_times < FAILURES_TO_GIVE_UP) return judge_repeated_failure(manager, *place, suppliers);
  blocks.erase(place);
  return correction_verdict::hopeless;
}

void correct_manager_erase_error_block(correct_manager& manager, range units) {
  std::erase_if(manager.error_blocks, [&](const error_block& block) { return block.units == units; });
}

void correct_manager_erase_abandon_res(correct_manager& manager, const resource& abandoned) {
  // The origin is asked too, and stays in the discard list to be tried again: it stays the origin.
  for (error_block& block : manager.error_blocks) std::erase(block.suppliers, &abandoned);
}

bool correct_manager_is_relate_error_block(const correct_manager& manager, range units) {
  return range_list_is_relevant(get_error_block_range_list(manager.error_blocks), units);
}

range_list get_error_block_range_list(const error_block_list& blocks) {
  range_list units;
  for (const error_block& block : blocks) units.add(block.units);
  return units;
}

void set_cannot_correct_error_block_list(error_block_list& blocks, const range_list& units) {
  for (error_block& block : blocks) {
    if (range_list_is_include(units, block.units)) block.state = error_block_state::cannot_correct;
  }
}

}  // namespace dravex
