// Whole writes of the store from a snapshot, beside the manager's thread: queries and commits answer while
// one is under way, and neither a crash at any step of it nor a write that fails costs a commit.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager/manager_loop.h"
#include "manager/settings.h"
#include "manager/store_journal.h"
#include "manager/store_records.h"
#include "manager/store_writer.h"
#include "manager/stored_tasks.h"
#include "manager/task_store.h"
#include "support/file_faults.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::read_file;
using test::sample_task;
using test::stored_names;
using test::temp_dir;

constexpr std::string_view KEY = DEFAULT_STORE_KEY;

result add_and_commit(uint32_t id, std::string_view name) {
  dt_task task = sample_task(id, name);
  DRAVEX_TRY(dt_add_task_to_file(task));
  return dt_commit_store_changes();
}

// A store whose file holds one task, "stored".
void make_store(const temp_dir& dir) {
  ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
  ASSERT_EQ(add_and_commit(1, "stored"), SUCCESS);
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);
}

std::vector<std::string> names_after_a_start(const temp_dir& dir) {
  EXPECT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
  std::vector<std::string> names = stored_names();
  dt_abandon_task_file();
  return names;
}

TEST(StoreWrite, QueriesAndCommitsAnswerWhileTheFileIsWrittenWhole) {
  temp_dir dir;
  make_store(dir);
  ASSERT_EQ(zo_start_asyn_frame([&] { return dt_create_task_file(dir.path(), KEY); },
                                [] { ignore_result(dt_close_task_file(true)); }),
            SUCCESS);
  const std::string file_before = read_file(dir / STORE_FILE_NAME);
  {
    const store_writer_hold hold;
    ASSERT_EQ(zo_post_function([] { return dt_start_store_write(); }), SUCCESS);
    std::vector<std::string> names;
    ASSERT_EQ(zo_post_function([&] {
                names = stored_names();
                return SUCCESS;
              }),
              SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"stored"});
    EXPECT_EQ(zo_post_function([] { return add_and_commit(2, "during"); }), SUCCESS);
    // The write is still held: the file is as it was.
    EXPECT_EQ(read_file(dir / STORE_FILE_NAME), file_before);
  }
  ASSERT_EQ(zo_post_function([] {
              dt_wait_store_write();
              return SUCCESS;
            }),
            SUCCESS);
  EXPECT_NE(read_file(dir / STORE_FILE_NAME), file_before);
  zo_stop_asyn_frame();
  EXPECT_EQ(names_after_a_start(dir), (std::vector<std::string>{"stored", "during"}));
}

// The child's steps, in order; it counts in shared memory those that have answered.
enum step : int { COMMITTED_A = 1, COMMITTED_B, COMMITTED_ORDER, COMMITTED_C, DONE };
const std::vector<std::string> ALL_NAMES = {"stored", "a", "b", "c"};

// Ids whose bytes differ, so that an edit of the list told against the wrong value shows.
constexpr uint32_t id_of(uint8_t byte) {
  return byte * 0x01010101U;
}
const std::vector<uint32_t> LAST_ORDER = {id_of(7), id_of(9), id_of(10)};

// Commits before, during and after a whole write. The order list changed before the snapshot was taken and
// again before its next commit, so the record after the snapshot is told against a value the new file
// lacks.
[[noreturn]] void commit_around_a_whole_write(const temp_dir& dir, size_t kill_at, volatile int* answered) {
  if (dt_create_task_file(dir.path(), KEY) != SUCCESS) ::_exit(3);
  size_t calls = 0;
  test::file_faults faults{[&](test::file_call&) {
    if (calls++ == kill_at) ::_exit(9);
    return 0;
  }};
  const auto save_order = [](std::vector<uint32_t> order) {
    if (dt_save_order_list_to_file(order) != SUCCESS) ::_exit(4);
  };
  save_order({id_of(7), id_of(8), id_of(9)});
  if (add_and_commit(2, "a") != SUCCESS) ::_exit(4);
  *answered = COMMITTED_A;
  save_order({id_of(6), id_of(8), id_of(9)});
  {
    const store_writer_hold hold;
    if (dt_start_store_write() != SUCCESS) ::_exit(5);
    save_order({id_of(7), id_of(8), id_of(9), id_of(10)});
    if (add_and_commit(3, "b") != SUCCESS) ::_exit(6);
    *answered = COMMITTED_B;
    save_order(LAST_ORDER);
    if (dt_commit_store_changes() != SUCCESS) ::_exit(6);
    *answered = COMMITTED_ORDER;
  }
  dt_wait_store_write();
  if (add_and_commit(4, "c") != SUCCESS) ::_exit(7);
  *answered = COMMITTED_C;
  *answered = DONE;
  ::_exit(0);
}

TEST(StoreWrite, AKillAtEveryStepOfTheHandOverLosesNoCommit) {
  temp_dir original;
  make_store(original);
  void* shared = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* answered = static_cast<volatile int*>(shared);
  for (size_t kill_at = 0;; ++kill_at) {
    SCOPED_TRACE(kill_at);
    temp_dir dir;
    test::write_file(dir / STORE_FILE_NAME, read_file(original / STORE_FILE_NAME));
    *answered = 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) commit_around_a_whole_write(dir, kill_at, answered);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 9) << WEXITSTATUS(status);

    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    const std::vector<std::string> names = stored_names();
    std::vector<uint32_t> order;
    ASSERT_EQ(dt_get_order_list_from_file(order), SUCCESS);
    dt_abandon_task_file();
    // Every answered commit, and nothing but what was committed, in order.
    const size_t at_least = *answered >= COMMITTED_C   ? 4
                            : *answered >= COMMITTED_B ? 3
                            : *answered >= 1           ? 2
                                                       : 1;
    ASSERT_GE(names.size(), at_least);
    ASSERT_LE(names.size(), ALL_NAMES.size());
    EXPECT_EQ(names, std::vector<std::string>(ALL_NAMES.begin(), ALL_NAMES.begin() + names.size()));
    if (*answered >= COMMITTED_ORDER) {
      EXPECT_EQ(order, LAST_ORDER);
    }
    if (*answered == DONE) {
      EXPECT_GT(kill_at, 10u);
      break;
    }
  }
  ::munmap(shared, sizeof(int));
}

// A write that fails (a full disk) leaves the old file and both journals: a crash then loses nothing, and
// a manager that goes on writes it all at its next whole write.
TEST(StoreWrite, AWriteThatFailsCostsNoCommit) {
  for (const bool crash_after_it : {true, false}) {
    SCOPED_TRACE(crash_after_it);
    temp_dir dir;
    make_store(dir);
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    ASSERT_EQ(add_and_commit(2, "a"), SUCCESS);
    {
      test::file_faults faults;
      faults.fail(test::file_op::WRITE, std::string{STORE_SIDE_FILE_NAME}, ENOSPC);
      ASSERT_EQ(dt_start_store_write(), SUCCESS);
      ASSERT_EQ(add_and_commit(3, "b"), SUCCESS);
      dt_wait_store_write();
    }
    EXPECT_FALSE(test::file_exists(dir / STORE_SIDE_FILE_NAME));
    if (!crash_after_it) {
      ASSERT_EQ(add_and_commit(4, "c"), SUCCESS);
      ASSERT_EQ(dt_start_store_write(), SUCCESS);
      ASSERT_EQ(add_and_commit(5, "d"), SUCCESS);
      dt_wait_store_write();
    }
    dt_abandon_task_file();
    if (!crash_after_it) {
      // The file itself took in everything up to its snapshot.
      temp_dir file_alone;
      test::write_file(file_alone / STORE_FILE_NAME, read_file(dir / STORE_FILE_NAME));
      EXPECT_EQ(names_after_a_start(file_alone), (std::vector<std::string>{"stored", "a", "b", "c"}));
    }
    const std::vector<std::string> committed = crash_after_it
                                                   ? std::vector<std::string>{"stored", "a", "b"}
                                                   : std::vector<std::string>{"stored", "a", "b", "c", "d"};
    EXPECT_EQ(names_after_a_start(dir), committed);
  }
}

}  // namespace
}  // namespace dravex
