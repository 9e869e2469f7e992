// Many host threads at once, and the engine's own start and stop, again and again.
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/bytes.h"
#include "support/nginx.h"
#include "support/process_counts.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Puts the engine's public calls under load from several threads, then takes the engine through
// repeated starts, stops and failures. The first fixture works on an engine that is already
// running and checks full task lists, polling during deletion, and when a deleted task's file is
// closed. The second leaves og_init and og_uninit to each test, so that it can compare descriptors
// and threads between runs, raise a critical error, kill the core loop or call with no engine at
// all.
class ManyTasks : public engine_test {
 protected:
  fast_clock clock{4};
  // The limit holds for each response, so 8 MiB over a single connection takes about a second and
  // a task can be caught in mid-download.
  nginx server{"limit_rate 8m;"};
};

TEST_F(ManyTasks, SixteenFinishWhileOtherThreadsPollAndDelete) {
  ASSERT_EQ(og_set_max_tasks(OG_MAX_TASKS), SUCCESS);
  std::vector<std::string> contents;
  std::vector<uint32_t> ids;
  for (uint32_t task = 0; task < OG_MAX_TASKS; ++task) {
    const std::string name = "task-" + std::to_string(task);
    // Size and seed differ for each task (1'048'576 bytes for task 0, 1'118'577 for task 1), so
    // data delivered to the wrong task would show.
    contents.push_back(random_bytes(1_MiB + task * 70001, task));
    ids.push_back(start({.url = server.put(name, contents.back()), .name = name}));
  }
  // A task counts until it is deleted, so the list is still full here even if some downloads have
  // already ended.
  uint32_t refused = 0;
  EXPECT_EQ(create_task(folder.path(), {.url = server.url("task-0"), .name = "more"}, refused),
            TM_ERR_TASK_FULL);

  std::atomic<bool> done{false};
  constexpr int POLLERS = 2;
  std::vector<std::jthread> pollers;
  pollers.reserve(POLLERS);
  for (int poller = 0; poller < POLLERS; ++poller) {
    pollers.emplace_back([&] {
      while (!done) {
        // Zeroed on each pass, so slots that the call does not fill hold 0 and are skipped below.
        // The call's own result can be ignored for that reason, also once no task is left.
        std::array<uint32_t, OG_MAX_TASKS> listed{};
        uint32_t count = listed.size();
        ignore_result(result{og_get_all_task_id(&count, listed.data())});
        for (const uint32_t id : listed) {
          og_task_info info{};
          // A finisher may delete the task between the listing and this call, so a failure is
          // accepted. Only a successful answer has to be about the right task.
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
  // Clearing the vector joins the threads, so the pollers run until the last deletion is over. The
  // flag must be set before the pollers are cleared, since they watch nothing else and the join
  // would never return.
  finishers.clear();
  done = true;
  pollers.clear();

  uint32_t count = 1;
  uint32_t left = 0;
  EXPECT_EQ(og_get_all_task_id(&count, &left), TM_ERR_NO_TASK);
}

TEST_F(ManyTasks, ADeletionReturnsOnlyOnceItsOwnFileIsClosed) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string other = "other-" + std::to_string(round);
    const std::string mine = "mine-" + std::to_string(round);
    const uint32_t background = start({.url = server.put(other, random_bytes(8_MiB, round)), .name = other});
    const uint32_t deleted = start({.url = server.put(mine, random_bytes(8_MiB, round + 10)), .name = mine});
    // With more than 1 MiB of 8 written, the file is open and the download is normally far from
    // done when the deletion comes.
    ASSERT_TRUE(wait_for_task(deleted, [](const og_task_info& info) { return info.written_size > 1_MiB; }));
    // The other task's file closes in the background, meanwhile.
    EXPECT_EQ(og_stop_and_delete_task(background), SUCCESS);
    EXPECT_EQ(og_stop_task(deleted), SUCCESS);
    EXPECT_EQ(og_delete_task(deleted), SUCCESS);
    // Read once and without waiting, because the file has to be closed by the time og_delete_task
    // returns.
    EXPECT_EQ(descriptors_of(folder / (mine + ".tud")), 0U);
  }
  // The engine's stop waits for files that are closing in the background.
  const uint32_t last = start({.url = server.put("last", random_bytes(8_MiB, 99)), .name = "last"});
  ASSERT_TRUE(wait_for_task(last, [](const og_task_info& info) { return info.written_size > 1_MiB; }));
  EXPECT_EQ(og_stop_and_delete_task(last), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
  EXPECT_EQ(descriptors_of(folder / "last.tud"), 0U);
  // The test began with a running engine and ends with one.
  EXPECT_EQ(og_init(0), SUCCESS);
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
    // A new name each round, so a round does not meet the download that an earlier one left in the
    // folder.
    const std::string name = "again-" + std::to_string(round);
    const uint32_t id = start_download(folder.path(), {.url = url, .name = name});
    // Even rounds stop an engine whose task has finished, odd rounds one whose task is still
    // running.
    if (round % 2 == 0) {
      EXPECT_TRUE(finish_download(folder.path(), id).delivered(content));
    } else {
      // og_uninit stops and deletes the running task, and keeps its download for later.
      EXPECT_TRUE(wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_RUNNING; }));
    }
    EXPECT_EQ(og_uninit(), SUCCESS);
    EXPECT_EQ(og_check_running(), 0U);
    EXPECT_EQ(og_uninit(), DRAVEX_FAILURE);
    // The baseline is taken after the first full run, so what a first run sets up once and keeps
    // is not counted as a leak. Later rounds have to come back to the same numbers.
    if (round == 0) {
      descriptors = open_descriptor_count();
      threads = thread_count();
    }
    EXPECT_TRUE(wait_until([&] { return open_descriptor_count() == descriptors; }))
        << open_descriptor_count();
    EXPECT_TRUE(wait_until([&] { return thread_count() == threads; })) << thread_count();
  }
}

TEST_F(EngineLife, ACriticalErrorStopsWorkButNotTheCleanUp) {
  ASSERT_EQ(og_init(0), SUCCESS);
  uint32_t id = 0;
  ASSERT_EQ(create_task(folder.path(), {.url = server.put("a.bin", "abc"), .name = "a.bin"}, id), SUCCESS);
  set_critical_error(core_loop(), DNS_NETWORK_EXCEPTION);
  EXPECT_EQ(og_check_critical_error(), DNS_NETWORK_EXCEPTION);
  EXPECT_EQ(og_start_task(id), DNS_NETWORK_EXCEPTION);
  og_task_info info{};
  EXPECT_EQ(og_get_task_info(id, &info), DNS_NETWORK_EXCEPTION);
  // The deletion is done; under a critical error the caller may not wait for the file's close, which
  // og_uninit then sees to.
  const uint32_t deleted = og_delete_task(id);
  EXPECT_TRUE(deleted == SUCCESS || deleted == DNS_NETWORK_EXCEPTION) << deleted;
  // The deletion may have answered with the critical error, so the empty list is what proves that
  // the task is gone.
  uint32_t count = 1;
  uint32_t left = 0;
  EXPECT_EQ(og_get_all_task_id(&count, &left), TM_ERR_NO_TASK);
  EXPECT_EQ(og_uninit(), SUCCESS);
  // og_uninit clears the error.
  EXPECT_EQ(og_check_critical_error(), SUCCESS);
  // Nothing of the last run stands in the way of the next.
  EXPECT_EQ(og_init(0), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
}

// Asks the core thread, which owns the task manager.
bool core_is_ticking() {
  std::promise<bool> answer;
  std::future<bool> ticking = answer.get_future();
  // The message refers to a promise on this stack, which holds because get() blocks until the
  // message has set it. The loop therefore has to be alive: there is no timeout.
  EXPECT_EQ(post_message_from_other_thread(core_loop(), [&answer] { answer.set_value(tm_is_ticking()); }),
            SUCCESS);
  return ticking.get();
}

TEST_F(EngineLife, ACriticalErrorLetsTheCoreSleep) {
  const scripted_server silent{[](const scripted_request&) { return scripted_reply{}; }};
  ASSERT_EQ(og_init(0), SUCCESS);
  start_download(folder.path(), {.url = silent.url(), .name = "silent.bin"});
  EXPECT_TRUE(core_is_ticking());
  set_critical_error(core_loop(), DNS_NETWORK_EXCEPTION);
  // The question itself travels through the core loop, so this also shows that the loop still
  // handles messages under a critical error.
  EXPECT_TRUE(wait_until([] { return !core_is_ticking(); }));
  EXPECT_EQ(og_uninit(), SUCCESS);
}

TEST_F(EngineLife, ADeadLoopAnswersAtOnceAndLeavesNothingBehind) {
  ASSERT_EQ(og_init(0), SUCCESS);
  const uint32_t id =
      start_download(folder.path(), {.url = server.put("b.bin", random_bytes(1_MiB)), .name = "b.bin"});
  // The exception leaves the message on the core thread and ends the loop, while the task is still
  // there.
  ASSERT_EQ(post_message_from_other_thread(core_loop(), [] { throw std::runtime_error{"the loop dies"}; }),
            SUCCESS);
  ASSERT_TRUE(wait_until([] { return og_check_running() == 0; }));
  // Any error will do. What matters is that the call returns instead of waiting for a loop that no
  // longer runs.
  EXPECT_NE(og_start_task(id), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
  ASSERT_EQ(og_init(0), SUCCESS);
  // A whole download shows that the new run works, not merely that og_init accepts the call.
  const std::string content = random_bytes(100, 2);
  EXPECT_TRUE(
      finish_download(folder.path(),
                      start_download(folder.path(), {.url = server.put("c.bin", content), .name = "c.bin"}))
          .delivered(content));
  EXPECT_EQ(og_uninit(), SUCCESS);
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
  // Not a failure like the calls above: with no engine there is no critical error to report.
  EXPECT_EQ(og_check_critical_error(), SUCCESS);
  EXPECT_EQ(og_vod_free_vod_buffer(), NOT_IMPLEMENT);
}

}  // namespace
}  // namespace dravex::test
