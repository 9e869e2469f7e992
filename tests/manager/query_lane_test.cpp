// The host's queries while host calls that share a save wait for the disk: the queries are answered, the
// calls are not until their save is there.
#include "manager/query_lane.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manager/held_journal_sync.h"
#include "manager/manager_loop.h"
#include "manager/settings.h"
#include "manager/shared_saves.h"
#include "manager/stored_tasks.h"
#include "manager/task_store.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::sample_task;
using test::stored_names;
using test::temp_dir;

constexpr std::string_view KEY = DEFAULT_STORE_KEY;

TEST(QueryLane, AQueryIsAnsweredWhileASharedSaveWaitsForTheDisk) {
  temp_dir dir;
  ASSERT_EQ(zo_start_asyn_frame([&] { return dt_create_task_file(dir.path(), KEY); },
                                [] { ignore_result(dt_close_task_file(true)); }),
            SUCCESS);
  std::atomic<bool> answered = false;
  result saved = FAILURE;
  {
    test::held_journal_sync sync;
    dt_task task = sample_task(1, "created");
    const saved_change create{
        .stage = [&] { return dt_add_task_to_file(task); },
        .settle = [](result staged, result save) { return staged != SUCCESS ? staged : save; }};
    std::jthread host{[&] {
      saved = zo_post_saved_change(create);
      answered = true;
    }};
    sync.wait_until_caught();
    // Answered on the manager's thread, whose work it may read, while the creation's save is held.
    std::atomic<bool> queried = false;
    std::jthread asker{[&] {
      queried = zo_post_query([] { return zo_is_manager_thread() ? SUCCESS : FAILURE; }) == SUCCESS;
    }};
    EXPECT_TRUE(test::wait_until([&] { return queried.load(); }));
    EXPECT_FALSE(answered);
    sync.release();
  }
  EXPECT_EQ(saved, SUCCESS);
  zo_stop_asyn_frame();
  ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"created"});
  dt_abandon_task_file();
}

}  // namespace
}  // namespace dravex
