/*
 * Starts an event loop and hands it work from the test's thread, which waits for each answer.
 */
#include "support/running_loop.h"

#include <gtest/gtest.h>

#include "platform/asyn_frame/posted_call.h"
#include "support/waiting.h"

namespace dravex::test {

running_loop::running_loop(loop_options options) {
  EXPECT_EQ(start_asyn_frame(loop_, std::move(options)), SUCCESS);
}

void running_loop::run(const std::function<void()>& action) {
  // The handler holds references to the caller's action, so it must not outlive this call.
  const auto handler = [&] {
    action();
    return SUCCESS;
  };
  EXPECT_EQ(post_and_wait(loop_, handler), SUCCESS);
}

bool running_loop::run_until(const std::function<bool()>& condition) {
  // FAILURE stands for a condition not yet true.
  return wait_until(
      [&] { return post_and_wait(loop_, [&] { return condition() ? SUCCESS : FAILURE; }) == SUCCESS; });
}

}  // namespace dravex::test
