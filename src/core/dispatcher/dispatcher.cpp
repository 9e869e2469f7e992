// A task's dispatcher: its one-second pass and its answers to pipes that ran dry.
#include "core/dispatcher/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/connect_manager/connect_manager.h"
#include "core/dispatcher/dispatch_pass.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto DISPATCH_INTERVAL = 1s;

// One server is asked for everything, and learns the size from its answer.
void dispatch_at_no_filesize(dispatcher& ds) {
  ds_forget_dispatched(ds);
  const source_family& servers = ds.manager->servers;
  // Connecting pipes are considered only while no server pipe is working.
  const pipe_list& pipes = servers.working.empty() ? servers.connecting : servers.working;
  // One pipe with units still to fetch is enough. Without this check the pass would put the same
  // request to a pipe again every second.
  if (std::ranges::any_of(pipes, [](const pipe_ptr& pipe) { return !pipe->uncompleted.empty(); })) return;

  const auto usable =
      std::ranges::find_if(pipes, [](const pipe_ptr& pipe) { return pipe->state != pipe_state::failure; });
  if (usable != pipes.end()) ds_assigned_range_to_pipe(**usable, UNSIZED_FILE_RANGE);
}

}  // namespace

void ds_init_dispatcher(dispatcher& ds, dispatcher_data_interface data, connect_manager& manager) {
  ds.data = std::move(data);
  // Only the address is kept, so the manager must outlive every pass.
  ds.manager = &manager;
}

void ds_start_dispatcher(dispatcher& ds) {
  // The timer runs before the first pass because requests for an immediate pass are dropped while
  // it is stopped. The callbacks hold a reference, so the dispatcher must stay where it is in
  // memory.
  ds.timer.start_repeating(
      DISPATCH_INTERVAL, [&ds] { ds_do_dispatch(ds); }, timer_firings::while_sound);
  ds_do_dispatch(ds);
}

void ds_stop_dispatcher(dispatcher& ds) {
  ds.timer.cancel();
  // Left armed, this one would still make a pass after the stop, as its callback does not look at
  // the main timer.
  ds.immediate_timer.cancel();
}

void ds_start_dispatcher_immediate(dispatcher& ds) {
  if (ds.timer.is_running() && !ds.immediate_timer.is_running()) {
    ds.immediate_timer.start_once(
        IMMEDIATELY, [&ds] { ds_do_dispatch(ds); }, timer_firings::while_sound);
  }
}

void ds_do_dispatch(dispatcher& ds) {
  // Pipes come first, so that new ones can get a range in this same pass.
  cm_create_pipes(*ds.manager);
  if (ds.data.get_file_size() == 0) {
    dispatch_at_no_filesize(ds);
  } else if (ds.data.is_only_using_origin_res && ds.data.is_only_using_origin_res()) {
    ds_dispatch_at_origin_res(ds);
  } else {
    ds_dispatch_at_muti_res(ds);
  }
}

}  // namespace dravex
