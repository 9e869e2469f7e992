// Stopping playback of a task that is not being played.
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

TEST(VodStop, OnlyAP2spTaskMustHaveBeenPlaying) {
  static constexpr std::array<task_functions, 3> KINDS = {task_functions{.kind = task_kind::P2SP},
                                                          task_functions{.kind = task_kind::BITTORRENT},
                                                          task_functions{.kind = task_kind::EMULE}};
  std::array<download_task, 3> tasks{};
  for (size_t i = 0; i < tasks.size(); ++i) {
    tasks.at(i).functions = &KINDS.at(i);
    tasks.at(i).id = static_cast<uint32_t>(i + 1);
  }
  ASSERT_EQ(init_vod_data_manager_module([&](uint32_t id) -> download_task* {
              return id >= 1 && id <= tasks.size() ? &tasks.at(id - 1) : nullptr;
            }),
            SUCCESS);
  EXPECT_EQ(vdm_vod_stop_task(1), VOD_NO_RECORD) << "a P2SP task";
  EXPECT_EQ(vdm_vod_stop_task(2), SUCCESS) << "a torrent";
  EXPECT_EQ(vdm_vod_stop_task(3), SUCCESS) << "a kind that playback does not serve";
  EXPECT_EQ(vdm_vod_stop_task(4), VOD_NO_RECORD) << "no task";
  uninit_vod_data_manager_module();
}

}  // namespace
}  // namespace dravex
