// The host's queries while host calls that share a save wait for the disk: the queries are answered, the
// calls are not until their save is there.
#include "manager/query_lane.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manager/manager_loop.h"
#include "manager/settings.h"
#include "manager/shared_saves.h"
#include "manager/store_journal.h"
#include "manager/stored_tasks.h"
#include "manager/task_store.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::sample_task;
using test::stored_names;
using test::temp_dir;

constexpr std::string_view KEY = DEFAULT_STORE_KEY;

// Holds the first sync of the store's journal until it is released.
class held_journal_sync {
 public:
  held_journal_sync()
      : faults_{[this](test::file_call& call) {
          if (call.op != test::file_op::SYNC || call.path.find(STORE_JOURNAL_NAME) == std::string::npos)
            return 0;
          std::unique_lock held{lock_};
          if (std::exchange(caught_, true)) return 0;
          changed_.notify_all();
          changed_.wait(held, [this] { return released_; });
          return 0;
        }} {}
  ~held_journal_sync() { release(); }
  held_journal_sync(const held_journal_sync&) = delete;
  held_journal_sync& operator=(const held_journal_sync&) = delete;

  void wait_until_caught() {
    std::unique_lock held{lock_};
    changed_.wait(held, [this] { return caught_; });
  }
  void release() {
    {
      const std::scoped_lock held{lock_};
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool caught_ = false;
  bool released_ = false;
  test::file_faults faults_;
};

TEST(QueryLane, AQueryIsAnsweredWhileASharedSaveWaitsForTheDisk) {
  temp_dir dir;
  ASSERT_EQ(zo_start_asyn_frame([&] { return dt_create_task_file(dir.path(), KEY); },
                                [] { ignore_result(dt_close_task_file(true)); }),
            SUCCESS);
  std::atomic<bool> answered = false;
  result saved = FAILURE;
  {
    held_journal_sync sync;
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
