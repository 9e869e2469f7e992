// Stopping playback of a task that is not being played, and the rates of tasks that playback does not serve.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/download_task/download_task.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

// Tasks 1, 2, ... of the given kinds, which the module finds while it lives; none is played.
class unplayed_tasks {
 public:
  explicit unplayed_tasks(const std::vector<const task_functions*>& kinds) : tasks_(kinds.size()) {
    for (size_t i = 0; i < tasks_.size(); ++i) {
      tasks_.at(i).functions = kinds.at(i);
      tasks_.at(i).id = static_cast<uint32_t>(i + 1);
    }
    EXPECT_EQ(init_vod_data_manager_module([this](uint32_t id) -> download_task* {
                return id >= 1 && id <= tasks_.size() ? &tasks_.at(id - 1) : nullptr;
              }),
              SUCCESS);
  }
  unplayed_tasks(const unplayed_tasks&) = delete;
  unplayed_tasks& operator=(const unplayed_tasks&) = delete;
  ~unplayed_tasks() { uninit_vod_data_manager_module(); }

  download_task& task(uint32_t id) { return tasks_.at(id - 1); }

 private:
  std::vector<download_task> tasks_;
};

constexpr task_functions P2SP{.kind = task_kind::P2SP};
constexpr task_functions BITTORRENT{.kind = task_kind::BITTORRENT};
constexpr task_functions EMULE{.kind = task_kind::EMULE};

TEST(VodStop, OnlyAP2spTaskMustHaveBeenPlaying) {
  const unplayed_tasks tasks{{&P2SP, &BITTORRENT, &EMULE}};
  EXPECT_EQ(vdm_vod_stop_task(1), VOD_NO_RECORD) << "a P2SP task";
  EXPECT_EQ(vdm_vod_stop_task(2), SUCCESS) << "a torrent";
  EXPECT_EQ(vdm_vod_stop_task(3), SUCCESS) << "a kind that playback does not serve";
  EXPECT_EQ(vdm_vod_stop_task(4), VOD_NO_RECORD) << "no task";
}

// Only a P2SP task that has not failed has a buffer percent, a bit rate and a download position; the others
// are told apart from a task that is not played.
TEST(VodRates, AreAnsweredForAP2spTaskAlone) {
  unplayed_tasks tasks{{&P2SP, &BITTORRENT, &P2SP}};
  tasks.task(3).state = download_task_state::FAILED;
  const struct {
    const char* name;
    uint32_t task_id;
    result code;
  } cases[] = {{"a P2SP task not played", 1, VOD_NO_RECORD},
               {"a torrent", 2, VOD_KIND_NOT_SERVED},
               {"a failed task", 3, VOD_TASK_UNUSABLE},
               {"no task", 4, VOD_TASK_UNUSABLE}};
  for (const auto& [name, task_id, code] : cases) {
    SCOPED_TRACE(name);
    uint32_t value = 0;
    EXPECT_EQ(vdm_vod_get_buffer_percent(task_id, value), code);
    EXPECT_EQ(vdm_vod_get_bitrate(task_id, value), code);
    uint64_t position = 0;
    EXPECT_EQ(vdm_vod_get_download_position(task_id, position), code);
  }
}

}  // namespace
}  // namespace dravex
