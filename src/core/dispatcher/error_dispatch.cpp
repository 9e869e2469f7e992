// Blocks that failed their check are fetched again before anything else, and from another source.
#include <algorithm>

#include "core/dispatcher/dispatch_pass.h"

namespace dravex {
namespace {

bool may_correct(const dispatcher& ds, const error_block& block, const data_pipe& pipe) {
  if (!pipe.check_range.empty()) return false;
  if (block.state == error_block_state::origin_suspected) return ds_dispatch_pipe_is_origin(ds, pipe);
  return std::ranges::find(block.suppliers, pipe.source) == block.suppliers.end();
}

bool assign_correct_range(const dispatcher& ds, dispatch_pass& pass, const error_block& block,
                          pipe_queue& pipes) {
  for (auto place = pipes.begin(); place != pipes.end(); ++place) {
    data_pipe& pipe = **place;
    const uint32_t runs_out_at = pipe.download_range.end();
    if (!may_correct(ds, block, pipe) || !ds_assigned_range_to_pipe(pipe, block.units)) continue;

    pipe.check_range = block.units;
    pipes.erase(place);
    // It no longer goes on from where it was.
    if (const auto item = pass.map.find(runs_out_at); item != pass.map.end())
      std::erase(item->second.ending, &pipe);
    return true;
  }
  return false;
}

bool handle_correct_range(const dispatcher& ds, dispatch_pass& pass, const error_block& block) {
  for (pipe_queue* pipes : {&pass.idle.server, &pass.idle.peer, &pass.idle.no_transfer, &pass.busy.server,
                            &pass.busy.peer, &pass.busy.no_transfer}) {
    if (assign_correct_range(ds, pass, block, *pipes)) return true;
  }
  return block.state != error_block_state::origin_suspected &&
         assign_correct_range(ds, pass, block, pass.partial);
}

}  // namespace

void ds_dispatch_error_blocks(const dispatcher& ds, dispatch_pass& pass, error_block_list& blocks) {
  range_list corrected = pass.correcting;
  range_list refused;
  for (const error_block& block : blocks) {
    if (range_list_is_include(pass.correcting, block.units) ||
        !range_list_is_relevant(pass.needed, block.units)) {
      continue;
    }
    (handle_correct_range(ds, pass, block) ? corrected : refused).add(block.units);
  }

  // While some are being corrected, the others wait for those pipes. If no pipe will do, any has to.
  if (corrected.empty()) {
    set_cannot_correct_error_block_list(blocks, refused);
  } else {
    range_list_delete_range_list(pass.needed, corrected);
    range_list_delete_range_list(pass.needed, refused);
  }
}

}  // namespace dravex
