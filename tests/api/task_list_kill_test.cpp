// The task list under kills: a process that creates and destroys tasks is killed at random moments, again
// and again on the same working directory. What it was told stays true.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "stand_in_engine.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// A parent test starts this same binary again as a child, passing the state folder, the log path
// and the run number through these variables. The child creates and destroys tasks and appends
// each answer to the log. The parent polls that log to choose the moment of the kill, then opens
// the state folder itself and compares the stored ids with the logged ones. Folder and log are
// shared by the runs, so each check also covers what earlier runs were told.
constexpr const char* STATE_VARIABLE = "TASK_LIST_KILL_STATE";
constexpr const char* LOG_VARIABLE = "TASK_LIST_KILL_LOG";
constexpr const char* RUN_VARIABLE = "TASK_LIST_KILL_RUN";

// One line for each answer, written once the call has answered: "created ID", "destroyed ID". Before a
// destroy is asked for, "destroying ID": a kill after it leaves that task either way.
class answer_log {
 public:
  explicit answer_log(const std::string& path)
      : fd_{::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)} {}
  answer_log(const answer_log&) = delete;
  answer_log& operator=(const answer_log&) = delete;
  ~answer_log() { ::close(fd_); }

  // The whole line goes out in one write with no buffer in the process, so a kill cannot take back
  // a line already written. A failed assertion leaves only this method, not the calling test.
  void line(const std::string& what, uint32_t id) const {
    const std::string text = what + " " + std::to_string(id) + "\n";
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  int fd_;
};

// Run by the test below in a process of its own, which it kills. Without its parent it has nothing to do.
TEST(TaskListKillChild, CreateAndDestroyUntilKilled) {
  const char* state = std::getenv(STATE_VARIABLE);
  if (state == nullptr) GTEST_SKIP() << "run only by the test that kills it";
  use_stand_in_engine();
  const std::string folder = state;
  ASSERT_EQ(quib_init(folder.c_str(), static_cast<uint32_t>(folder.size())), 0U);
  const answer_log log{std::getenv(LOG_VARIABLE)};
  const std::string run = std::getenv(RUN_VARIABLE);
  std::vector<uint32_t> alive;
  // Seeded by the run number, so runs differ in what they destroy but each can be repeated.
  std::mt19937 random{static_cast<uint32_t>(std::stoul(run))};
  for (uint32_t step = 0;; ++step) {
    // Tasks of earlier runs are still stored, so run and step together keep the URLs distinct.
    const std::string url = "http://127.0.0.1:9/run" + run + "/file" + std::to_string(step) + ".bin";
    if (step % 5 == 4) {
      // Several at once, which share one save.
      const std::string urls[] = {url + ".a", url + ".b", url + ".c"};
      std::vector<ogm_create_task_param> params;
      for (const std::string& each : urls) params.push_back(url_task(folder, each));
      uint32_t ids[3] = {};
      uint32_t results[3] = {};
      std::vector<ogm_multi_task_entry> entries;
      // The entries point into params, which must therefore be filled before this loop: a later
      // push_back could move its elements.
      for (size_t i = 0; i < 3; ++i) entries.push_back({&params[i], &ids[i], &results[i]});
      ASSERT_EQ(quib_create_multi_task(entries.data(), 3), 0U);
      for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(results[i], 0U);
        log.line("created", ids[i]);
        alive.push_back(ids[i]);
      }
    } else {
      const ogm_create_task_param param = url_task(folder, url);
      uint32_t id = 0;
      ASSERT_EQ(quib_create_task(&param, &id), 0U);
      log.line("created", id);
      alive.push_back(id);
    }
    // Only tasks of this run are candidates. A step adds one or three and removes at most one, so
    // the list keeps growing.
    if (alive.size() > 4 && random() % 2 == 0) {
      const size_t chosen = random() % alive.size();
      const uint32_t id = alive[chosen];
      alive.erase(alive.begin() + static_cast<ptrdiff_t>(chosen));
      // Logged before the call: a kill between the save and the "destroyed" line would otherwise
      // look like a lost task.
      log.line("destroying", id);
      ASSERT_EQ(quib_destroy_task(id, 1), 0U);
      log.line("destroyed", id);
    }
  }
}

struct answers {
  std::set<uint32_t> created;
  std::set<uint32_t> destroying;
  std::set<uint32_t> destroyed;
  size_t lines = 0;
};

answers read_answers(const std::string& path) {
  answers found;
  std::istringstream lines{file_exists(path) ? read_file(path) : ""};
  std::string what;
  uint32_t id = 0;
  // Stops at the first incomplete pair, so a trailing "created" without its id is not counted.
  while (lines >> what >> id) {
    ++found.lines;
    if (what == "created") found.created.insert(id);
    if (what == "destroying") found.destroying.insert(id);
    if (what == "destroyed") found.destroyed.insert(id);
  }
  return found;
}

std::set<uint32_t> stored_tasks(const temp_dir& state) {
  use_stand_in_engine();
  EXPECT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0U);
  std::vector<uint32_t> ids(4096);
  // Passed in as the room in ids, and read back as the number of ids filled.
  uint32_t count = static_cast<uint32_t>(ids.size());
  EXPECT_EQ(quib_get_all_task_ids(ids.data(), &count), 0U);
  // Gives the folder up, so that the next run's child can open it.
  EXPECT_EQ(quib_uninit(), 0U);
  use_library_engine();
  return {ids.begin(), ids.begin() + count};
}

TEST(TaskListKill, WhatWasAnsweredHoldsAfterEachKill) {
  temp_dir state;
  temp_dir scratch;
  const std::string log = scratch / "answers";
  std::mt19937 random{7};
  constexpr int KILLS = 8;
  for (int run = 0; run < KILLS; ++run) {
    const size_t before = read_answers(log).lines;
    const size_t more = 5 + random() % 60;
    {
      child_process killed{{"/proc/self/exe", "--gtest_filter=TaskListKillChild.CreateAndDestroyUntilKilled"},
                           {.environment = {std::string{STATE_VARIABLE} + "=" + state.path(),
                                            std::string{LOG_VARIABLE} + "=" + log,
                                            std::string{RUN_VARIABLE} + "=" + std::to_string(run)},
                            .output_path = scratch / "child.log"}};
      ASSERT_TRUE(wait_until([&] { return read_answers(log).lines >= before + more || !killed.running(); }));
      // The wait also ends when the child exits by itself, which is a failure here.
      ASSERT_TRUE(killed.running()) << read_file(scratch / "child.log");
      killed.kill();
    }
    // Read again, since the child may have logged more between the last poll and the kill.
    const answers told = read_answers(log);
    const std::set<uint32_t> stored = stored_tasks(state);
    for (const uint32_t id : told.created) {
      // Tested first, because a destroyed id is in destroying too. An id in destroying alone gets
      // no check.
      if (told.destroyed.contains(id)) {
        EXPECT_FALSE(stored.contains(id)) << "task " << id << " came back after its destroy answered";
      } else if (!told.destroying.contains(id)) {
        EXPECT_TRUE(stored.contains(id)) << "task " << id << " was lost after its creation answered";
      }
    }
  }
  // Without one answered destroy, the check for returning tasks would never have run.
  EXPECT_GT(read_answers(log).destroyed.size(), 0U);
}

}  // namespace
}  // namespace dravex::test
