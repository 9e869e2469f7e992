// The two modes of the library: the manager with a working directory, the engine alone without one.
#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace dravex::test {
namespace {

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
  EXPECT_EQ(quib_init(nullptr, 0), DRAVEX_ALREADY_OG_INIT);
  EXPECT_EQ(quib_uninit(), 0u);
  EXPECT_EQ(ogm_is_og_running(), 0u);
}

TEST(Modes, TheManagerNeedsAnExistingDirectoryOfFewerThan512Bytes) {
  temp_dir state;
  const std::string missing = state / "missing";
  EXPECT_EQ(quib_init(missing.c_str(), static_cast<uint32_t>(missing.size())), DRAVEX_INVALID_FILE_PATH);
  EXPECT_EQ(quib_init(state.path().c_str(), 512), DRAVEX_INVALID_ARGUMENT);
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  EXPECT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())),
            DRAVEX_ALREADY_OG_INIT);
  EXPECT_EQ(ogm_set_customed_interface(0, nullptr), DRAVEX_ALREADY_OG_INIT);
  EXPECT_EQ(quib_get_current_running_task_num(), 0);
  EXPECT_STREQ(ogm_get_version(), "1.5.1 -- 5.0.0");
  EXPECT_EQ(quib_uninit(), 0u);
  EXPECT_EQ(quib_pause_task(1), DRAVEX_FAILURE);
}

}  // namespace
}  // namespace dravex::test
