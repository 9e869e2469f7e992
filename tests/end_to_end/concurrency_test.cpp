// Many host threads at once, and the engine's own start and stop, again and again.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "support/nginx.h"
#include "support/process_counts.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class ManyTasks : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server{"limit_rate 8m;"};
};

TEST_F(ManyTasks, SixteenFinishWhileOtherThreadsPollAndDelete) {
  ASSERT_EQ(og_set_max_tasks(OG_MAX_TASKS), SUCCESS);
  std::vector<std::string> contents;
  std::vector<uint32_t> ids;
  for (uint32_t task = 0; task < OG_MAX_TASKS; ++task) {
    const std::string name = "task-" + std::to_string(task);
    contents.push_back(random_bytes(1_MiB + task * 70001, task));
    ids.push_back(start({.url = server.put(name, contents.back()), .name = name}));
  }
  uint32_t refused = 0;
  EXPECT_EQ(create_task(folder.path(), {.url = server.url("task-0"), .name = "more"}, refused),
            TM_ERR_TASK_FULL);

  std::atomic<bool> done{false};
  std::vector<std::jthread> pollers;
  for (int poller = 0; poller < 2; ++poller) {
    pollers.emplace_back([&] {
      while (!done) {
        std::array<uint32_t, OG_MAX_TASKS> listed{};
        uint32_t count = listed.size();
        ignore_result(result{og_get_all_task_id(&count, listed.data())});
        for (const uint32_t id : listed) {
          og_task_info info{};
          if (id != 0 && og_get_task_info(id, &info) == SUCCESS) {
            EXPECT_EQ(info.task_id, id);
          }
        }
      }
    });
  }
  // Each finisher deletes its task as soon as it ends, while the others still download.
  std::vector<std::jthread> finishers;
  for (uint32_t task = 0; task < OG_MAX_TASKS; ++task) {
    finishers.emplace_back([&, task] { EXPECT_TRUE(finish(ids[task]).delivered(contents[task])) << task; });
  }
  finishers.clear();
  done = true;
  pollers.clear();

  uint32_t count = 1;
  uint32_t left = 0;
  EXPECT_EQ(og_get_all_task_id(&count, &left), TM_ERR_NO_TASK);
}

class EngineLife : public testing::Test {
 protected:
  fast_clock clock{4};
  nginx server;
  temp_dir folder;
};

TEST_F(EngineLife, StartsAndStopsAgainWithoutLeaving) {
  const std::string content = random_bytes(3_MiB, 5);
  const std::string url = server.put("again.bin", content);
  size_t descriptors = 0;
  size_t threads = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(og_init(0), SUCCESS);
    EXPECT_EQ(og_init(0), ALREADY_OG_INIT);
    EXPECT_EQ(og_check_running(), 1U);
    const std::string name = "again-" + std::to_string(round);
    const uint32_t id = start_download(folder.path(), {.url = url, .name = name});
    if (round % 2 == 0) {
      EXPECT_TRUE(finish_download(folder.path(), id).delivered(content));
    } else {
      // og_uninit stops and deletes the running task, and keeps its download for later.
      EXPECT_TRUE(wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_RUNNING; }));
    }
    EXPECT_EQ(og_uninit(), SUCCESS);
    EXPECT_EQ(og_check_running(), 0U);
    EXPECT_EQ(og_uninit(), DRAVEX_FAILURE);
    if (round == 0) {
      descriptors = open_descriptor_count();
      threads = thread_count();
    }
    EXPECT_TRUE(wait_until([&] { return open_descriptor_count() == descriptors; }))
        << open_descriptor_count();
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; })) << thread_count();
  }
}

TEST_F(EngineLife, CallsBeforeTheStartAnswerFailure) {
  uint32_t count = 1;
  uint32_t id = 0;
  og_task_info info{};
  EXPECT_EQ(og_stop_task(1), DRAVEX_FAILURE);
  EXPECT_EQ(og_delete_task(1), DRAVEX_FAILURE);
  EXPECT_EQ(og_stop_and_delete_task(1), DRAVEX_FAILURE);
  EXPECT_EQ(og_get_all_task_id(&count, &id), DRAVEX_FAILURE);
  EXPECT_EQ(og_get_task_info(1, &info), DRAVEX_FAILURE);
  EXPECT_EQ(og_start_task(1), DRAVEX_FAILURE);
  EXPECT_EQ(og_get_max_tasks(), DRAVEX_FAILURE);
  EXPECT_EQ(og_check_critical_error(), SUCCESS);
  EXPECT_EQ(og_vod_free_vod_buffer(), NOT_IMPLEMENT);
}

}  // namespace
}  // namespace dravex::test
