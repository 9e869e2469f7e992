// The task manager's one-second tick, which also watches the hub devices' commands.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "engine/engine_call.h"
#include "platform/os/clock.h"
#include "services/hub_framing/hub_request.h"
#include "services/res_query/hub_device.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

// The device's state is read inside a posted function. The flag is captured by reference and
// returned right after, so the post must have run the function to its end before it answers.
bool hub_is_pausing() {
  bool pausing = false;
  EXPECT_EQ(tm_post_function([&] {
              pausing = hub_device_is_pausing(hub_server_kind::PEER_HUB);
              return SUCCESS;
            }),
            SUCCESS);
  return pausing;
}

TEST(TaskManagerTick, TriesAgainAHubCommandThatWaitedTooLong) {
  const scripted_server origin{[](const scripted_request&) { return scripted_reply{}; }};
  const scripted_server hub{[](const scripted_request&) { return scripted_reply{}; }};
  ASSERT_EQ(og_init(0), SUCCESS);
  const temp_dir save;
  const std::string url = origin.url();
  uint32_t id = 0;
  ASSERT_EQ(og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, save.path().c_str(),
                                      save.path().size(), "file.bin", 8, &id),
            SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);  // which starts the tick

  hub_server shipped;
  ASSERT_EQ(tm_post_function([&] {
              hub_server& peer_hub = get_res_query_setting().peer_hub;
              // std::exchange points the peer hub at the scripted server and keeps the previous
              // setting, which the end of the test puts back.
              shipped = std::exchange(peer_hub, {.host = "127.0.0.1", .port = hub.port(), .use_rsa = false});
              // The 5 is the length of the body, "query".
              const std::string request = build_http_header("127.0.0.1", hub.port(), 5) + "query";
              res_query_commit_cmd(hub_server_kind::PEER_HUB,
                                   {.bytes = std::vector<uint8_t>(request.begin(), request.end()),
                                    .command_id = 59,
                                    .sequence = 1,
                                    .owner = id,
                                    .on_reply = [](result, std::span<const uint8_t>) {}});
              return SUCCESS;
            }),
            SUCCESS);
  // The clock may move only once the command is out; otherwise the jump would not count as time
  // spent waiting for the reply.
  ASSERT_TRUE(wait_until([&] { return hub.requests().size() == 1; }));

  // Short of the receive's own minute, so that only the tick's check can end the wait.
  advance_clock(std::chrono::seconds{HUB_STALL_SECONDS});
  EXPECT_TRUE(wait_until(hub_is_pausing, 5s));
  // The retry delay is added as a second step, after the pause has been seen. In a single jump the
  // pause could end before the polling noticed it.
  advance_clock(HUB_RETRY_DELAY);
  EXPECT_TRUE(wait_until([&] { return hub.requests().size() == 2; }, 5s)) << "sent again";

  // Put back in a posted function, as it was changed, while the engine still runs and can take
  // one.
  EXPECT_EQ(tm_post_function([&] {
              get_res_query_setting().peer_hub = shipped;
              return SUCCESS;
            }),
            SUCCESS);
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
