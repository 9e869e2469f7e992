// A task's dispatcher decides which range each of its pipes fetches. It makes a pass once a second, and
// serves a pipe that runs out of work at once. It never touches data. Core thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/connect_manager/data_pipe.h"
#include "core/dispatcher/dispatcher_data_interface.h"
#include "core/dispatcher/vod_dispatch.h"
#include "platform/asyn_frame/scoped_timer.h"

namespace dravex {

struct connect_manager;

// Destroying it stops it.
struct dispatcher {
  dispatcher_data_interface data;
  connect_manager* manager = nullptr;

  // Every pass starts these afresh, and the dispatch of single pipes carries them on.
  range_list dispatched;               // the first unit of each range that is being fetched
  range_list twice_dispatched;         // those at which two or more pipes start
  std::optional<uint32_t> head_index;  // the first needed unit, once a pipe starts there
  vod_dispatch_state vod;              // while a player reads the file

  scoped_timer timer;
  scoped_timer immediate_timer;
};

void ds_init_dispatcher(dispatcher& ds, dispatcher_data_interface data, connect_manager& manager);

// Makes the first pass before it returns.
void ds_start_dispatcher(dispatcher& ds);
void ds_stop_dispatcher(dispatcher& ds);

// Asks for a pass in the loop's next turn. Several requests make one pass; a stopped dispatcher makes none.
void ds_start_dispatcher_immediate(dispatcher& ds);

// A connect pass, and then ranges for all pipes.
void ds_do_dispatch(dispatcher& ds);

// One range for a pipe that has run out of work.
void ds_dispatch_at_pipe(dispatcher& ds, data_pipe& pipe);

}  // namespace dravex
