// The reactors of one loop, and which operation goes to which. Private to the frame; loop thread only.
#pragma once

#include "platform/asyn_frame/dns_cache.h"
#include "platform/asyn_frame/socket_reactor.h"
#include "platform/asyn_frame/worker_reactor.h"

namespace dravex {

struct reactor_set {
  explicit reactor_set(loop_signals& loop) : sockets{loop}, files{loop}, slow_files{loop}, names{loop} {}

  dns_cache cache;  // of the `names` worker
  socket_reactor sockets;
  worker_reactor files;
  worker_reactor slow_files;  // growing a file may take long, and must not hold up reads and writes
  worker_reactor names;
};

result start_reactors(reactor_set& reactors);
void stop_reactors(reactor_set& reactors);

// Does nothing for a timer.
void put_into_reactor(reactor_set& reactors, asyn_msg& msg);

// The reactor hands the message back as soon as it can. An ordinary file operation still runs.
void cancel_from_reactor(reactor_set& reactors, asyn_msg& msg, msg_state reason);

[[nodiscard]] bool has_complete_event(const reactor_set& reactors);
[[nodiscard]] asyn_msg* get_complete_fs_msg(reactor_set& reactors);

}  // namespace dravex
