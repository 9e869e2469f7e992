// An event loop with reactors, for tests of code that lives on a loop's thread.
#pragma once

#include <functional>

#include "platform/asyn_frame/event_loop.h"

namespace dravex::test {

class running_loop {
 public:
  explicit running_loop(loop_options options = {.with_reactors = true});

  // Runs the action on the loop's thread and waits for it.
  void run(const std::function<void()>& action);

  // Polls a condition on the loop's thread.
  [[nodiscard]] bool run_until(const std::function<bool()>& condition);

  [[nodiscard]] event_loop& loop() { return loop_; }

 private:
  event_loop loop_;
};

}  // namespace dravex::test
