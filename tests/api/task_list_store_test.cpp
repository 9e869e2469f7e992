// The task list and its file: what a call answers is already on disk, a save that fails fails the call, and a
// download that was whole on disk when the process died is named, not fetched again.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "manager/held_journal_sync.h"
#include "stand_in_engine.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// The store's files as a kill would leave them at the moment of the copy.
class kill_image {
 public:
  kill_image(const temp_dir& state, const temp_dir& scratch) : state_{state}, scratch_{scratch} {
    for (const char* name : FILES)
      if (file_exists(state_ / name)) std::filesystem::copy_file(state_ / name, scratch_ / name);
  }
  void put_back() const {
    for (const char* name : FILES) {
      std::filesystem::remove(state_ / name);
      if (file_exists(scratch_ / name)) std::filesystem::rename(scratch_ / name, state_ / name);
    }
  }

 private:
  static constexpr const char* FILES[] = {"quib_store.db", "quib_store.journal", "quib_store.journal.next"};
  const temp_dir& state_;
  const temp_dir& scratch_;
};

class TaskListStore : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    quib_uninit();
    use_library_engine();
  }

  void start() {
    use_stand_in_engine();
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }
  void restart() {
    ASSERT_EQ(quib_uninit(), 0u);
    start();
  }

  std::vector<uint32_t> all_tasks() {
    std::vector<uint32_t> ids(256);
    uint32_t count = static_cast<uint32_t>(ids.size());
    EXPECT_EQ(quib_get_all_task_ids(ids.data(), &count), 0u);
    ids.resize(count);
    return ids;
  }

  ogm_create_task_param url_task(const std::string& url) { return test::url_task(dir_.path(), url); }

  uint32_t state_of(uint32_t id) {
    ogm_task_info info{};
    return quib_get_task_info(id, &info) == 0 ? info.state : 99;
  }

  temp_dir state_;
  temp_dir dir_;
};

// A creation or a destroy whose save cannot reach the disk answers the failure, and the list stays as the
// file has it, also after a restart.
TEST_F(TaskListStore, ACallWhoseSaveFailsFailsAndChangesNothing) {
  const std::string kept_url = "http://127.0.0.1/kept.bin";
  const ogm_create_task_param kept_param = url_task(kept_url);
  uint32_t kept = 0;
  ASSERT_EQ(quib_create_task(&kept_param, &kept), 0u);
  {
    // The journal takes a commit, and the whole file when the journal cannot.
    file_faults faults;
    faults.fail(file_op::SYNC, "quib_store.journal", EIO);
    faults.fail(file_op::SYNC, "quib_store.new", EIO);

    const std::string url = "http://127.0.0.1/lost.bin";
    const ogm_create_task_param param = url_task(url);
    uint32_t id = 77;
    EXPECT_NE(quib_create_task(&param, &id), 0u);
    EXPECT_EQ(id, 0u);

    const std::string urls[] = {"http://127.0.0.1/a.bin", "http://127.0.0.1/b.bin"};
    const ogm_create_task_param params[] = {url_task(urls[0]), url_task(urls[1])};
    uint32_t ids[2] = {5, 5};
    uint32_t results[2] = {};
    ogm_multi_task_entry entries[] = {{&params[0], &ids[0], &results[0]}, {&params[1], &ids[1], &results[1]}};
    ASSERT_EQ(quib_create_multi_task(entries, 2), 0u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NE(results[i], 0u);
      EXPECT_EQ(ids[i], 0u);
    }

    EXPECT_NE(quib_destroy_task(kept, 1), 0u);
    const ogm_destroy_entry destroys[] = {{kept, 1}};
    EXPECT_NE(quib_destory_multi_task(destroys, 1), 0u);
    EXPECT_EQ(all_tasks(), std::vector<uint32_t>{kept});
    // Nothing was half undone: the same URL may be made once the disk is back.
    faults.heal();
    ASSERT_EQ(quib_create_task(&param, &id), 0u);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  }
  restart();
  EXPECT_EQ(all_tasks(), std::vector<uint32_t>{kept});
}

// A host's query is answered while another host's creation waits for its save to reach the disk.
TEST_F(TaskListStore, AQueryIsAnsweredWhileACreationWaitsForTheDisk) {
  const uint32_t asked = create_url_task(dir_.path(), "http://127.0.0.1/asked.bin", "asked.bin");
  std::atomic<bool> answered = false;
  {
    held_journal_sync sync;
    const std::string url = "http://127.0.0.1/held.bin";
    std::jthread host{[&] {
      const ogm_create_task_param param = url_task(url);
      uint32_t id = 0;
      EXPECT_EQ(quib_create_task(&param, &id), 0u);
      answered = true;
    }};
    sync.wait_until_caught();
    std::atomic<bool> queried = false;
    std::jthread asker{[&] {
      ogm_task_info info{};
      EXPECT_EQ(quib_get_task_info(asked, &info), 0u);
      EXPECT_EQ(info.task_id, asked);
      queried = true;
    }};
    EXPECT_TRUE(wait_until([&] { return queried.load(); }));
    EXPECT_FALSE(answered);
    sync.release();
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(all_tasks().size(), 2u);
}

// The engine had renamed the whole file to "<name>.tmp" and dropped its progress file when the process died.
TEST_F(TaskListStore, AWholeDownloadLeftByAKillIsNamedNotFetchedAgain) {
  struct case_of_file {
    const char* name;
    size_t tmp_size;  // the task knows 1000 bytes
    bool progress_file;
    bool named;
  };
  const case_of_file cases[] = {
      {"whole.bin", 1000, false, true},
      {"short.bin", 999, false, false},
      {"still-going.bin", 1000, true, false},
  };
  std::vector<uint32_t> ids;
  std::vector<std::string> tud_names;
  for (const case_of_file& each : cases) {
    const std::string url = std::string{"http://127.0.0.1/"} + each.name;
    ids.push_back(create_url_task(dir_.path(), url, each.name));
    stand_in_task engine{};
    ASSERT_TRUE(wait_until([&] {
      for (const auto& task : running_stand_in_tasks())
        if (task.url == url) engine = task;
      return engine.id != 0;
    }));
    grow_stand_in_task(engine.id, 1000, 400);
    tud_names.push_back(engine.name);
  }
  ASSERT_EQ(quib_set_task_auto_start(1), 0u);
  // A size is in the store's file as soon as the list knows it: the file as a kill would leave it now is
  // the one that the next start reads.
  ASSERT_TRUE(wait_until([&] {
    for (const uint32_t id : ids) {
      ogm_task_info info{};
      if (quib_get_task_info(id, &info) != 0 || info.file_size != 1000) return false;
    }
    return true;
  }));
  const kill_image image{state_, dir_};
  ASSERT_EQ(quib_uninit(), 0u);
  image.put_back();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string base = dir_ / tud_names[i];
    write_file(base + ".tmp", std::string(cases[i].tmp_size, 'x'));
    if (!cases[i].progress_file) std::filesystem::remove(base + ".tud.cfg");
  }
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].named) {
      EXPECT_TRUE(wait_until([&] { return file_exists(dir_ / cases[i].name); }));
      EXPECT_EQ(state_of(ids[i]), OGM_STATE_SUCCESS);
      EXPECT_EQ(read_file(dir_ / cases[i].name), std::string(1000, 'x'));
    }
  }
  // Only the others reach the engine again.
  ASSERT_TRUE(wait_until([&] { return running_stand_in_tasks().size() == 2; }));
  for (const auto& task : running_stand_in_tasks()) EXPECT_NE(task.name, tud_names[0]);
  EXPECT_FALSE(file_exists(dir_ / cases[1].name));
}

// The store's file as a kill would leave it just after a finished file took its final name.
TEST_F(TaskListStore, AFileThatTookItsFinalNameIsNotFetchedAgainAfterAKill) {
  const std::string url = "http://127.0.0.1/movie.mkv";
  const uint32_t id = create_url_task(dir_.path(), url, "movie.mkv");
  uint32_t engine_id = 0;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& task : running_stand_in_tasks())
      if (task.url == url) engine_id = task.id;
    return engine_id != 0;
  }));
  finish_stand_in_task(engine_id, "the movie");
  ASSERT_TRUE(wait_until([&] {
    ogm_task_info info{};
    return quib_get_task_info(id, &info) == 0 && info.rename_done != 0;
  }));
  const kill_image image{state_, dir_};
  ASSERT_EQ(quib_uninit(), 0u);
  image.put_back();
  start();
  // Finished as stored, not a paused task that a host would have to start again.
  EXPECT_EQ(state_of(id), OGM_STATE_SUCCESS);
  EXPECT_TRUE(stand_in_tasks().empty());
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"movie.mkv"});
}

// A kill during a start leaves the probe file that sees whether the directory can be written.
TEST_F(TaskListStore, AStartRemovesTheProbeThatAKillLeft) {
  ASSERT_EQ(quib_uninit(), 0u);
  write_file(state_ / "ogm_test_0", "");
  start();
  EXPECT_FALSE(file_exists(state_ / "ogm_test_0"));
}

constexpr const char* FOLDER_VARIABLE = "TASK_LIST_FOLDER";
constexpr const char* SIGNALS_VARIABLE = "TASK_LIST_SIGNALS";
constexpr size_t HELD_TASKS = 5;

// Run by the test below in a process of its own: a manager that holds the folder, with tasks in it, until
// it is told to stop. Without its parent it has nothing to do.
TEST(TaskListFolderChild, HoldsTheFolderUntilTold) {
  const char* folder = std::getenv(FOLDER_VARIABLE);
  if (folder == nullptr) GTEST_SKIP() << "run only by the test that starts it";
  const std::string signals = std::getenv(SIGNALS_VARIABLE);
  use_stand_in_engine();
  const std::string state = folder;
  ASSERT_EQ(quib_init(state.c_str(), static_cast<uint32_t>(state.size())), 0u);
  for (size_t i = 0; i < HELD_TASKS; ++i) {
    const std::string name = "held" + std::to_string(i);
    ASSERT_NE(create_url_task(signals, "http://127.0.0.1:9/" + name, name + ".bin"), 0u);
  }
  write_file(signals + "/ready", "");
  ASSERT_TRUE(wait_until([&] { return file_exists(signals + "/done"); }));
  ASSERT_EQ(quib_uninit(), 0u);
}

// Two managers on one folder would each write the list whole from their own memory, and the one that
// wrote last would drop the other's tasks. The second is refused before it touches anything there.
TEST(TaskListFolder, ASecondManagerOnTheFolderIsRefusedAndTheFirstKeepsItsTasks) {
  temp_dir state;
  temp_dir signals;
  child_process holder{{"/proc/self/exe", "--gtest_filter=TaskListFolderChild.HoldsTheFolderUntilTold"},
                       {.environment = {std::string{FOLDER_VARIABLE} + "=" + state.path(),
                                        std::string{SIGNALS_VARIABLE} + "=" + signals.path()},
                        .output_path = signals / "child.log"}};
  ASSERT_TRUE(wait_until([&] { return file_exists(signals / "ready") || !holder.running(); }));
  ASSERT_TRUE(file_exists(signals / "ready")) << read_file(signals / "child.log");
  use_stand_in_engine();
  {
    const file_faults watched;
    EXPECT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())),
              DRAVEX_OGM_STATE_FOLDER_IN_USE);
    for (const file_call& call : watched.calls()) {
      if (call.op != file_op::READ) {
        EXPECT_FALSE(call.path.starts_with(state.path())) << call.path;
      }
    }
  }
  write_file(signals / "done", "");
  EXPECT_EQ(holder.wait(), 0) << read_file(signals / "child.log");

  const auto stored_count = [&] {
    std::vector<uint32_t> ids(64);
    auto count = static_cast<uint32_t>(ids.size());
    EXPECT_EQ(quib_get_all_task_ids(ids.data(), &count), 0u);
    return count;
  };
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  EXPECT_EQ(stored_count(), HELD_TASKS);
  EXPECT_NE(create_url_task(signals.path(), "http://127.0.0.1:9/after", "after.bin"), 0u);
  ASSERT_EQ(quib_uninit(), 0u);
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  EXPECT_EQ(stored_count(), HELD_TASKS + 1);
  ASSERT_EQ(quib_uninit(), 0u);
  use_library_engine();
}

}  // namespace
}  // namespace dravex::test
