// The common head of every pipe, and the dp_ functions that convert its ranges.
#include "core/connect_manager/data_pipe.h"

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/pipe_interface.h"

namespace dravex {

// The interface is cleared before the kind takes over, except for a job's pipe or one marked to
// keep it. The new `unique_ptr` has the default deleter, so when the kind drops it the pipe is
// deleted and this closer does not run again.
void pipe_closer::operator()(data_pipe* pipe) const {
  if (!pipe->keep_interface && pipe->job_id == 0) pipe->interface = nullptr;
  kind_of(pipe->type).close(std::unique_ptr<data_pipe>{pipe});
}

namespace {

// Every range that a kind hands in passes through here before it is stored, and `from_dispatcher`
// is the way back.
range to_dispatcher(const data_pipe& pipe, range kind_units) {
  return pi_pipe_set_dispatcher_range(pipe, in_pipe_space(kind_units));
}

range from_dispatcher(const data_pipe& pipe, range dispatcher_units) {
  return in_kind_terms(pi_pipe_get_dispatcher_range(pipe, dispatcher_units));
}

}  // namespace

range dp_get_download_range(const data_pipe& pipe) {
  // An empty range is answered as it is, without a conversion that could give it a position.
  return pipe.download_range.empty() ? range{} : from_dispatcher(pipe, pipe.download_range);
}

void dp_set_download_range(data_pipe& pipe, range units) {
  pipe.download_range = to_dispatcher(pipe, units);
}

void dp_add_can_download_ranges(data_pipe& pipe, range units) {
  pipe.can_download.add(to_dispatcher(pipe, units));
}

void dp_add_uncomplete_ranges(data_pipe& pipe, range units) {
  pipe.uncompleted.add(to_dispatcher(pipe, units));
}

void dp_delete_uncomplete_ranges(data_pipe& pipe, range units) {
  pipe.uncompleted.remove(to_dispatcher(pipe, units));
}

range dp_get_uncomplete_ranges_head_range(const data_pipe& pipe) {
  return pipe.uncompleted.empty() ? range{} : from_dispatcher(pipe, pipe.uncompleted.front());
}

void dp_adjust_uncomplete_2_can_download_ranges(data_pipe& pipe) {
  // Both lists are already in the dispatcher's space, so nothing is converted.
  range_list_adjust(pipe.uncompleted, pipe.can_download);
}

uint32_t dp_get_pipe_file_index(const data_pipe& pipe) {
  return pipe.interface ? pipe.interface->file_index : NO_FILE_INDEX;
}

download_task* dp_get_task_ptr(const data_pipe& pipe) {
  // A pipe may have an interface without a manager, so both pointers are tested.
  return pipe.interface && pipe.interface->manager ? pipe.interface->manager->owner : nullptr;
}

}  // namespace dravex
