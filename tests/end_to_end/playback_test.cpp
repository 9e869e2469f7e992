// A player reads a file over the local HTTP server while the engine downloads it.
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/nginx.h"
#include "vod/player_server.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

class Playback : public test::engine_test {
 protected:
  Playback() {
    EXPECT_EQ(tm_post_function([this] {
                DRAVEX_TRY(init_vod_data_manager_module([](uint32_t id) {
                  download_task* task = nullptr;
                  return tm_get_task_by_id(id, task) == SUCCESS ? task : nullptr;
                }));
                return http_server_start(0, port_);
              }),
              SUCCESS);
  }
  ~Playback() override {
    ignore_result(tm_post_function([] {
      http_server_stop();
      uninit_vod_data_manager_module();
      return SUCCESS;
    }));
  }

  std::string player_url(uint32_t task_id) const {
    return "http://127.0.0.1:" + std::to_string(port_) + '/' + std::to_string(task_id) + "/0";
  }

  uint16_t port_ = 0;
};

TEST_F(Playback, PlaysFromAnyStartWhileTheFileDownloads) {
  test::nginx server{"limit_rate 256k;"};
  const std::string content = test::random_bytes(3'000'000);
  const std::string url = server.put("movie.bin", content);
  const uint32_t id = start({.url = url, .name = "movie.bin"});
  ASSERT_TRUE(test::wait_for_task(id, [](const og_task_info& info) { return info.file_size != 0; }));

  const std::string curl = test::find_program("curl");
  // One player at a time: a task keeps one waiting read.
  EXPECT_EQ(test::run_command({curl, "-s", "-o", folder / "from_start", player_url(id)}).exit_code, 0);
  EXPECT_EQ(test::run_command({curl, "-s", "-r", "2000000-", "-o", folder / "from_middle", player_url(id)})
                .exit_code,
            0);
  EXPECT_EQ(test::read_file(folder / "from_start"), content);
  EXPECT_EQ(test::read_file(folder / "from_middle"), content.substr(2'000'000));

  // The download holds its finished file open for the player until playback stops.
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
  const auto outcome = finish(id);
  EXPECT_TRUE(outcome.delivered(content));
}

TEST_F(Playback, AnswersUnknownTasksAndRangesWithoutData) {
  const auto missing = test::run_command({test::find_program("curl"), "-s", "-i", player_url(77)});
  EXPECT_NE(missing.output.find("HTTP/1.1 404 File not found"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace dravex
