#include <gtest/gtest.h>

#include "manager/manager_loop.h"
#include "manager/manager_start.h"
#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/task_store.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::temp_dir;

void store_tasks(const temp_dir& dir, std::initializer_list<std::pair<uint32_t, dt_task_state>> tasks,
                 std::vector<uint32_t> order) {
  ASSERT_EQ(dt_create_task_file(dir.path(), DEFAULT_STORE_KEY), SUCCESS);
  for (const auto& [id, state] : tasks) {
    dt_task task;
    task.info = {.task_id = id, .state = state, .have_name = true, .key = {static_cast<uint8_t>(id)}};
    task.info.file_name = "file" + std::to_string(id);
    task.info.file_path = dir.path();
    task.info.url = "http://127.0.0.1/" + std::to_string(id);
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  }
  ASSERT_EQ(dt_save_order_list_to_file(order), SUCCESS);
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);
}

class TaskLoading : public ::testing::Test {
 protected:
  void TearDown() override {
    uninit_download_manager_module();
    ignore_result(zo_settings_uninitialize());
    zo_set_critical_error(SUCCESS);
  }

  void load() {
    ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
    ASSERT_EQ(init_download_manager_module(dir_.path()), SUCCESS);
    ASSERT_EQ(dt_load_tasks(), SUCCESS);
  }

  // A paused task under the next identifier, in the store only.
  void add_new_task(const std::string& name, uint8_t key) {
    dt_task task;
    task.info = {
        .task_id = dt_create_task_id(), .state = dt_task_state::PAUSED, .have_name = true, .key = {key}};
    task.info.file_name = name;
    task.info.file_path = dir_.path();
    task.info.url = "http://127.0.0.1/" + name;
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  }

  temp_dir dir_;
};

// An order list that names a task the store no longer has loads without it, and is written back so.
TEST_F(TaskLoading, DropsUnknownTasksFromAStaleOrderList) {
  store_tasks(dir_, {{1, dt_task_state::WAITING}, {2, dt_task_state::FAILED}, {3, dt_task_state::SUCCESS}},
              {99, 2, 1, 3});
  load();
  const std::vector<uint32_t> order{dt_mgr().order.begin(), dt_mgr().order.end()};
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1}));
  // Without automatic start a waiting task comes back paused.
  EXPECT_EQ(dt_get_task_from_map(1)->info.state, dt_task_state::PAUSED);
  EXPECT_EQ(dt_mgr().failed_task_num, 1u);
  dt_scheduler(scheduler_run::timed);
  std::vector<uint32_t> stored;
  ASSERT_EQ(dt_get_order_list_from_file(stored), SUCCESS);
  EXPECT_EQ(stored, (std::vector<uint32_t>{2, 1}));
}

// Runs out of turn, after an operation or a change that the engine reports, never move the host's reports,
// which come on every third timed run.
TEST_F(TaskLoading, OnlyEveryThirdTimedRunReportsToTheHost) {
  store_tasks(dir_, {{1, dt_task_state::PAUSED}}, {1});
  load();
  static int reports = 0;
  reports = 0;
  zo_callbacks().task_state_changed = [](uint32_t /*task_id*/, ogm_task_info* /*info*/) {
    ++reports;
    return int32_t{0};
  };
  const struct {
    scheduler_run kind;
    int reports_after;
  } runs[] = {{scheduler_run::timed, 1},       {scheduler_run::out_of_turn, 1},
              {scheduler_run::out_of_turn, 1}, {scheduler_run::timed, 1},
              {scheduler_run::out_of_turn, 1}, {scheduler_run::timed, 1},
              {scheduler_run::out_of_turn, 1}, {scheduler_run::timed, 2}};
  for (const auto& [kind, reports_after] : runs) {
    dt_get_task_from_map(1)->notify_flags |= change::STATE;
    dt_mgr().all_saved = false;
    dt_scheduler(kind);
    EXPECT_EQ(reports, reports_after);
  }
  zo_callbacks().task_state_changed = nullptr;
}

// The key of a URL or eMule task holds its creation clock, so that two tasks of one URL are two tasks; two
// different URLs can still come to one key, and neither may then be refused or left out of the list.
TEST_F(TaskLoading, LoadsEveryUrlTaskWhateverItsKey) {
  ASSERT_EQ(dt_create_task_file(dir_.path(), DEFAULT_STORE_KEY), SUCCESS);
  for (const auto& [id, type] :
       {std::pair{1U, task_type::URL}, std::pair{2U, task_type::URL}, std::pair{3U, task_type::EMULE}}) {
    dt_task task;
    task.info = {.task_id = id, .type = type, .state = dt_task_state::PAUSED, .have_name = true, .key = {7}};
    task.info.file_name = "file" + std::to_string(id);
    task.info.file_path = dir_.path();
    task.info.url = "http://127.0.0.1/" + std::to_string(id);
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  }
  ASSERT_EQ(dt_save_order_list_to_file(std::vector<uint32_t>{1, 2, 3}), SUCCESS);
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);
  load();
  for (const uint32_t id : {1U, 2U, 3U}) EXPECT_NE(dt_get_task_from_map(id), nullptr) << id;
}

TEST_F(TaskLoading, AppendsTasksTheOrderListMissesAndStartsIdentifiersAfterTheLargest) {
  store_tasks(dir_, {{4, dt_task_state::PAUSED}, {9, dt_task_state::PAUSED}}, {9});
  load();
  const std::vector<uint32_t> order{dt_mgr().order.begin(), dt_mgr().order.end()};
  EXPECT_EQ(order, (std::vector<uint32_t>{9, 4}));
  EXPECT_EQ(dt_create_task_id(), 11u);  // one value is skipped after a start, as stored lists expect
}

// A first start writes no empty store, at its first save nor at its stop; the first task makes the file.
TEST_F(TaskLoading, TheEmptyStoreOfAFirstStartIsNotWritten) {
  load();
  dt_scheduler(scheduler_run::timed);
  uninit_download_manager_module();
  EXPECT_FALSE(test::file_exists(dir_ / STORE_FILE_NAME));

  ASSERT_EQ(init_download_manager_module(dir_.path()), SUCCESS);
  ASSERT_EQ(dt_load_tasks(), SUCCESS);
  add_new_task("first", 3);
  uninit_download_manager_module();
  EXPECT_TRUE(test::file_exists(dir_ / STORE_FILE_NAME));
}

// The store that does not load is kept aside byte for byte, and the manager goes on with an empty list.
TEST_F(TaskLoading, AStoreThatCannotBeLoadedIsPutAsideAndAnEmptyOneTakesItsPlace) {
  store_tasks(dir_, {{1, dt_task_state::PAUSED}}, std::vector<uint32_t>(ORDER_LIST_LIMIT + 1, 1));
  const std::string before = test::read_file(dir_ / "quib_store.db");
  load();
  EXPECT_EQ(zo_get_critical_error(), SUCCESS);
  EXPECT_TRUE(dt_is_task_file_open());
  EXPECT_TRUE(dt_mgr().tasks.empty());
  std::vector<std::string> aside;
  for (const std::string& entry : dir_.entries())
    if (entry.starts_with("quib_store.unreadable.")) aside.push_back(entry);
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(test::read_file(dir_ / aside[0]), before);

  // The new store works as any: a task added to it is there at the next start.
  add_new_task("after", 9);
  uninit_download_manager_module();
  ASSERT_EQ(init_download_manager_module(dir_.path()), SUCCESS);
  ASSERT_EQ(dt_load_tasks(), SUCCESS);
  EXPECT_EQ(dt_mgr().tasks.size(), 1U);
}

}  // namespace
}  // namespace dravex
