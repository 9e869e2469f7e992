// A reactor whose workers run blocking operations in order.
#include "platform/asyn_frame/worker_reactor.h"

namespace dravex {
namespace {

result run_worker(worker_reactor& reactor, const std::function<result(asyn_msg&)>& carry_out) {
  while (!reactor.stopping) {
    if (asyn_msg* msg = reactor.registrations.pop().value_or(nullptr)) {
      msg->has_run = true;
      msg->outcome = carry_out(*msg);
      notice_complete_event(reactor, *msg);
    } else {
      reactor.work.wait([&] { return reactor.stopping || !reactor.registrations.empty(); });
    }
  }
  return SUCCESS;
}

}  // namespace

worker_reactor::~worker_reactor() {
  stop_worker_reactor(*this);
}

result start_worker_reactor(worker_reactor& reactor, size_t workers,
                            const std::function<result(asyn_msg&)>& carry_out) {
  while (reactor.threads.size() < workers) {
    DRAVEX_TRY(
        start_reactor_thread(reactor, [&reactor, carry_out] { return run_worker(reactor, carry_out); }));
  }
  return SUCCESS;
}

void stop_worker_reactor(worker_reactor& reactor) {
  stop_reactor_threads(reactor, [&] { reactor.work.wake_all(); });
}

void register_event(worker_reactor& reactor, asyn_msg& msg) {
  reactor.registrations.push(&msg);
  reactor.registrations.adapt_reserve();
  reactor.work.wake_one();
}

void unregister_event_immediately(worker_reactor& reactor, asyn_msg& msg) {
  if (reactor.registrations.withdraw(&msg)) reactor.withdrawn.push_back(&msg);
}

}  // namespace dravex
