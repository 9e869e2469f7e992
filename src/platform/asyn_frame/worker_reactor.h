// A reactor for operations that block: its workers take messages from one queue, in order, and run each to
// its end. Files and name resolution use it. Private to the frame; called on the loop thread.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/asyn_frame/reactor.h"

namespace dravex {

struct worker_reactor : device_reactor {
  using device_reactor::device_reactor;
  ~worker_reactor();

  queue<asyn_msg*> registrations{REACTOR_QUEUE_NODES};
  notice work;
};

result start_worker_reactor(worker_reactor& reactor, size_t workers,
                            const std::function<result(asyn_msg&)>& carry_out);

// Waits for the operations in progress; the others stay undone.
void stop_worker_reactor(worker_reactor& reactor);

void register_event(worker_reactor& reactor, asyn_msg& msg);

// Hands the message back at once, unless a worker has it already.
void unregister_event_immediately(worker_reactor& reactor, asyn_msg& msg);

}  // namespace dravex
