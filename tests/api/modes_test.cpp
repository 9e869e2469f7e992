// The two modes of the library: the manager with a working directory, the engine alone without one.
#include <utility>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace dravex::test {
namespace {

// A null directory with length 0 starts the engine alone: ogm_is_og_running answers 1, while each
// manager call tried here answers DRAVEX_FAILURE, -1 or a null pointer.
TEST(Modes, WithoutADirectoryOnlyTheEngineRuns) {
  ASSERT_EQ(quib_init(nullptr, 0), 0u);
  EXPECT_EQ(ogm_is_og_running(), 1u);
  uint32_t id = 0;
  const ogm_create_task_param param{.type = OGM_TASK_URL};
  EXPECT_EQ(quib_create_task(&param, &id), DRAVEX_FAILURE);
  ogm_task_info info{};
  EXPECT_EQ(quib_get_task_info(5, &info), DRAVEX_FAILURE);
  EXPECT_EQ(quib_get_current_running_task_num(), -1);
  EXPECT_EQ(quib_get_download_path(), nullptr);
  // The second init is refused without ending the first, so the uninit after it still answers 0.
  EXPECT_EQ(quib_init(nullptr, 0), DRAVEX_ALREADY_OG_INIT);
  EXPECT_EQ(quib_uninit(), 0u);
  EXPECT_EQ(ogm_is_og_running(), 0u);
}

TEST(Modes, TheManagerNeedsAnExistingDirectoryOfFewerThan512Bytes) {
  temp_dir state;
  const std::string missing = state / "missing";
  // A refused init must leave nothing running, or the valid init below would answer
  // DRAVEX_ALREADY_OG_INIT instead of 0.
  EXPECT_EQ(quib_init(missing.c_str(), static_cast<uint32_t>(missing.size())), DRAVEX_INVALID_FILE_PATH);
  // 512 is a claimed length, not the size of the path, so the number alone has to bring the
  // refusal.
  EXPECT_EQ(quib_init(state.path().c_str(), 512), DRAVEX_INVALID_ARGUMENT);
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  EXPECT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())),
            DRAVEX_ALREADY_OG_INIT);
  // The running state is answered here even though the pointer is null.
  EXPECT_EQ(ogm_set_customed_interface(0, nullptr), DRAVEX_ALREADY_OG_INIT);
  // An idle manager answers 0, where the engine alone answers -1.
  EXPECT_EQ(quib_get_current_running_task_num(), 0);
  EXPECT_STREQ(ogm_get_version(), "1.5.1 -- 5.0.0");
  EXPECT_EQ(quib_uninit(), 0u);
  EXPECT_EQ(quib_pause_task(1), DRAVEX_FAILURE);
}

// With neither the manager nor the engine, a call that checks its arguments first still answers that it has
// no manager, whatever its arguments.
TEST(Modes, WithNothingRunningEvenBadArgumentsAnswerThatThereIsNoManager) {
  // The calls run while the array is built, in the order of its rows, so nothing may be running by
  // then. That is why the tests before this one end with quib_uninit.
  const std::pair<const char*, uint32_t> calls[] = {
      {"quib_create_task", quib_create_task(nullptr, nullptr)},
      {"quib_create_multi_task", quib_create_multi_task(nullptr, 0)},
      {"ogm_create_shop_task", ogm_create_shop_task(nullptr, nullptr)},
      {"quib_destory_multi_task", quib_destory_multi_task(nullptr, 0)},
      {"quib_http_get", quib_http_get(nullptr, nullptr)},
      {"quib_http_get_file", quib_http_get_file(nullptr, nullptr)},
      {"quib_http_get_file_percent", quib_http_get_file_percent(1, nullptr)},
      {"ogm_http_post", ogm_http_post(nullptr, nullptr)},
      {"ogm_settings_set_bool_item", ogm_settings_set_bool_item(nullptr, 1)},
      {"ogm_settings_get_bool_item", ogm_settings_get_bool_item(nullptr, nullptr)},
      {"ogm_settings_set_str_item", ogm_settings_set_str_item(nullptr, nullptr)},
      {"ogm_settings_get_str_item", ogm_settings_get_str_item(nullptr, nullptr)},
      {"ogm_settings_get_int_item", ogm_settings_get_int_item(nullptr, nullptr)},
      {"ogm_settings_set_int_item", ogm_settings_set_int_item(nullptr, 1)},
      {"ogm_create_vod_task", ogm_create_vod_task(nullptr, nullptr)},
      {"ogm_read_vod_file", ogm_read_vod_file(0, 0, 0, nullptr, nullptr)},
      {"ogm_read_bt_vod_file", ogm_read_bt_vod_file(0, 0, 0, 0, nullptr, nullptr)},
      {"ogm_vod_get_buffer_percent", ogm_vod_get_buffer_percent(0, nullptr)},
      {"ogm_vod_get_bitrate", ogm_vod_get_bitrate(0, 0, nullptr)},
      {"ogm_set_vod_buffer_time", ogm_set_vod_buffer_time(0)},
  };
  // The name goes into the message because the answers alone would not tell which call failed.
  for (const auto& [name, answer] : calls) EXPECT_EQ(answer, DRAVEX_FAILURE) << name;
}

// The same null arguments get different answers by mode: the two playback calls reach the running
// engine and answer DRAVEX_INVALID_ARGUMENT, while quib_create_task still lacks its manager and
// answers DRAVEX_FAILURE.
TEST(Modes, WithTheEngineAloneBadArgumentsOfEngineCallsAreRefused) {
  ASSERT_EQ(quib_init(nullptr, 0), 0u);
  EXPECT_EQ(ogm_create_vod_task(nullptr, nullptr), DRAVEX_INVALID_ARGUMENT);
  EXPECT_EQ(ogm_set_vod_buffer_time(0), DRAVEX_INVALID_ARGUMENT);
  EXPECT_EQ(quib_create_task(nullptr, nullptr), DRAVEX_FAILURE);
  EXPECT_EQ(quib_uninit(), 0u);
}

}  // namespace
}  // namespace dravex::test
