// The store's journal: a commit is on disk once it answers, whatever its list's size, and a crash at any
// point, a cut or a damaged byte never costs the store's file or an earlier commit.
#include "manager/store_journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "manager/settings.h"
#include "manager/store_changes.h"
#include "manager/store_records.h"
#include "manager/stored_tasks.h"
#include "manager/task_store.h"
#include "support/file_faults.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::file_faults;
using test::file_op;
using test::read_file;
using test::temp_dir;
using test::write_file;

constexpr std::string_view KEY = DEFAULT_STORE_KEY;
using test::sample_task;
using test::stored_names;

void run_sql(const char* sql) {
  ASSERT_EQ(sqlite3_exec(store_database(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

// Every row of every table and the identifier sequence, with the type of each value.
std::string dump() {
  std::string text;
  for (const char* table : {"task_info", "task_info_ext", "running_task", "dling_order_list", "bt_sub_info",
                            "pickcode_task_info", "sqlite_sequence"}) {
    sqlite3_stmt* rows = nullptr;
    const std::string sql = std::string{"select rowid,* from "} + table + " order by rowid";
    EXPECT_EQ(sqlite3_prepare_v2(store_database(), sql.c_str(), -1, &rows, nullptr), SQLITE_OK);
    text += table;
    while (sqlite3_step(rows) == SQLITE_ROW) {
      text += "\n";
      for (int column = 0; column < sqlite3_column_count(rows); ++column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, column));
        text += std::to_string(sqlite3_column_type(rows, column)) + ":" +
                std::string(bytes == nullptr ? "" : bytes,
                            static_cast<size_t>(sqlite3_column_bytes(rows, column))) +
                "|";
      }
    }
    sqlite3_finalize(rows);
    text += "\n";
  }
  return text;
}

class StoreJournal : public ::testing::Test {
 protected:
  void TearDown() override {
    if (dt_is_task_file_open()) dt_abandon_task_file();
  }

  void open() { ASSERT_EQ(dt_create_task_file(dir_->path(), KEY), SUCCESS); }
  void crash_and_reopen() {
    dt_abandon_task_file();
    open();
  }
  void add_and_commit(uint32_t id, std::string_view name) {
    dt_task task = sample_task(id, name);
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
    ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
  }
  // A task in the store's file itself, before any commit.
  void open_with_a_stored_task() {
    open();
    dt_task task = sample_task(1, "stored");
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
    ASSERT_EQ(dt_close_task_file(true), SUCCESS);
    open();
  }
  [[nodiscard]] std::string journal() const { return *dir_ / STORE_JOURNAL_NAME; }
  [[nodiscard]] size_t journal_size() const { return std::filesystem::file_size(journal()); }

  std::unique_ptr<temp_dir> dir_ = std::make_unique<temp_dir>();
};

// Inserts, updates, deletes that cascade, rows without a foreign key, both lists growing and shrinking.
TEST_F(StoreJournal, EveryKindOfChangeComesBackAfterACrash) {
  open();
  const std::vector<std::function<void()>> changes = {
      [&] { add_and_commit(1, "one"); },
      [&] { add_and_commit(2, "two"); },
      [&] {
        dt_task task = sample_task(1, "one");
        task.info.state = dt_task_state::SUCCESS;
        task.info.file_size = 1 << 20;
        ASSERT_EQ(dt_save_task_to_file(task), SUCCESS);
        ASSERT_EQ(dt_save_task_name_to_file(1, "one, renamed"), SUCCESS);
      },
      [&] {
        run_sql("insert into bt_sub_info(task_id,file_index,status,file_size) values(2,0,1,10),(2,1,1,20)");
        run_sql("insert into pickcode_task_info(task_id,file_index,pickcode,file_name) values(2,0,'pc',x'')");
      },
      [&] {
        // A task row alone, which must not cost the rows that hang on it.
        dt_task task = sample_task(2, "two");
        task.info.downloaded_size = 5;
        ASSERT_EQ(dt_save_task_to_file(task), SUCCESS);
      },
      [&] {
        for (const std::vector<uint32_t>& order :
             std::vector<std::vector<uint32_t>>{{2, 1, 7, 8},
                                                {2, 8},
                                                {9, 2, 8, 1},
                                                {2, 8, 1, 3},
                                                {0x01020304, 2, 8, 1, 3, 0x0102},
                                                {},
                                                {4}}) {
          ASSERT_EQ(dt_save_order_list_to_file(order), SUCCESS);
          ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
        }
      },
      [&] { ASSERT_EQ(dt_save_running_tasks_to_file(running_list{2}), SUCCESS); },
      [&] { ASSERT_EQ(dt_disable_task_in_file(2), SUCCESS); },
      [&] { add_and_commit(9, "nine"); },
      [&] { run_sql("delete from task_info where task_id=9"); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    changes[i]();
    ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
    const std::string before = dump();
    uint32_t next_before = 0;
    ASSERT_EQ(dt_get_total_task_num_from_file(next_before), SUCCESS);
    crash_and_reopen();
    EXPECT_EQ(dump(), before);
    uint32_t next_after = 0;
    ASSERT_EQ(dt_get_total_task_num_from_file(next_after), SUCCESS);
    EXPECT_EQ(next_after, next_before);
  }
  EXPECT_EQ(stored_names(), std::vector<std::string>{"one, renamed"});
  // It holds URLs and paths: never in the clear, and for the owner only.
  EXPECT_EQ(read_file(journal()).find("secret-file-name"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat(journal().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

// A start that replays the journal writes the store whole and empties it; so does the timed whole write.
TEST_F(StoreJournal, AWholeWriteTakesInTheJournal) {
  open();
  const size_t empty = journal_size();
  add_and_commit(1, "one");
  EXPECT_GT(journal_size(), empty);
  crash_and_reopen();
  EXPECT_EQ(journal_size(), empty);
  add_and_commit(2, "two");
  ASSERT_EQ(dt_force_save_db(), SUCCESS);
  EXPECT_EQ(journal_size(), empty);
  dt_abandon_task_file();
  std::filesystem::remove(journal());
  open();
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"one", "two"}));
}

// The scheduler's saves cost what changed: the file is written whole only once the journal has grown.
TEST_F(StoreJournal, ATimedSaveWritesTheWholeFileOnlyOnceTheJournalHasGrown) {
  open_with_a_stored_task();
  const std::string file_before = read_file(*dir_ / STORE_FILE_NAME);
  const size_t empty = journal_size();
  uint32_t id = 2;
  dt_task task = sample_task(id, "bulky");
  task.info.user_data = std::string(64 << 10, 'u');
  ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  ASSERT_EQ(dt_sync_store(), SUCCESS);
  dt_wait_store_write();
  EXPECT_GT(journal_size(), empty);
  EXPECT_EQ(read_file(*dir_ / STORE_FILE_NAME), file_before);
  while (journal_size() > empty) {
    ASSERT_LT(id, 100U) << "the journal never gave way to a whole write";
    task.info.task_id = ++id;
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
    ASSERT_EQ(dt_sync_store(), SUCCESS);
    dt_wait_store_write();
  }
  dt_abandon_task_file();
  std::filesystem::remove(journal());
  open();
  EXPECT_EQ(stored_names().size(), id);
}

// The journal's bytes as a crash or a bad disk may leave them, `second` being where the last record starts.
struct damage {
  const char* name;
  std::function<void(std::string& bytes, size_t second)> apply;
  std::vector<std::string> kept;
};

TEST_F(StoreJournal, ADamagedJournalCostsOnlyWhatIsDamaged) {
  const std::vector<std::string> all = {"stored", "first", "second"};
  const std::vector<std::string> before_second = {"stored", "first"};
  const damage cases[] = {
      {"cut in the length", [](std::string& bytes, size_t second) { bytes.resize(second + 2); },
       before_second},
      {"cut in the text", [](std::string& bytes, size_t second) { bytes.resize(second + 40); },
       before_second},
      {"last byte missing", [](std::string& bytes, size_t) { bytes.pop_back(); }, before_second},
      {"a flipped text byte", [](std::string& bytes, size_t second) { bytes[second + 30] ^= 1; },
       before_second},
      {"a flipped tag byte", [](std::string& bytes, size_t) { bytes.back() ^= 0x80; }, before_second},
      {"a length beyond the file",
       [](std::string& bytes, size_t second) { bytes[second + 3] = static_cast<char>(0x7f); }, before_second},
      {"zeros after the end", [](std::string& bytes, size_t) { bytes.append(4096, '\0'); }, all},
      {"a damaged header", [](std::string& bytes, size_t) { bytes[9] ^= 1; }, {"stored"}},
      {"no journal", [](std::string& bytes, size_t) { bytes.clear(); }, {"stored"}},
  };
  for (const damage& each : cases) {
    SCOPED_TRACE(each.name);
    dir_ = std::make_unique<temp_dir>();
    open_with_a_stored_task();
    add_and_commit(2, "first");
    const size_t second = journal_size();
    add_and_commit(3, "second");
    dt_abandon_task_file();
    std::string bytes = read_file(journal());
    each.apply(bytes, second);
    write_file(journal(), bytes);
    ::testing::internal::CaptureStderr();
    open();
    // Records lost with their header are told of, as the store's other failures are.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("damaged header") != std::string::npos,
              std::string_view{each.name} == "a damaged header")
        << said;
    EXPECT_EQ(stored_names(), each.kept);
    // What comes after is kept too: the damage went with the first start.
    add_and_commit(4, "after");
    crash_and_reopen();
    std::vector<std::string> kept = each.kept;
    kept.emplace_back("after");
    EXPECT_EQ(stored_names(), kept);
    dt_abandon_task_file();
  }
}

// A file that this process can read but not open for writing, as a read-only mount or an immutable file
// leaves it. Root is not stopped by the mode bits, so for root the file is made immutable.
class unwritable_file {
 public:
  explicit unwritable_file(std::string path) : path_{std::move(path)} {
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0400);
    } else {
      set_immutable(true);
    }
  }
  ~unwritable_file() {
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0600);
    } else {
      set_immutable(false);
    }
  }
  unwritable_file(const unwritable_file&) = delete;
  unwritable_file& operator=(const unwritable_file&) = delete;

  [[nodiscard]] bool holds() const {
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }

 private:
  void set_immutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

  std::string path_;
};

// A journal that can be read at the start but not written: what it holds is in the list before anything
// is answered, and is kept in the file, so no answered creation is lost, no destroyed task comes back and
// no identifier is given to a second task. When the file cannot take it either, the start fails and leaves
// both files as they were.
TEST_F(StoreJournal, AJournalThatCannotBeWrittenAtTheStartLosesNothing) {
  open_with_a_stored_task();
  add_and_commit(2, "first");
  add_and_commit(3, "second");
  ASSERT_EQ(dt_disable_task_in_file(1), SUCCESS);
  ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
  dt_abandon_task_file();
  const std::vector<std::string> all = {"first", "second", "later"};
  {
    const unwritable_file unwritable{journal()};
    if (!unwritable.holds()) GTEST_SKIP() << "this file system lets the journal be written";
    {
      const std::string store_before = read_file(*dir_ / STORE_FILE_NAME);
      const std::string journal_before = read_file(journal());
      file_faults faults;
      faults.fail(file_op::SYNC, std::string{STORE_SIDE_FILE_NAME}, EIO);
      EXPECT_NE(dt_create_task_file(dir_->path(), KEY), SUCCESS);
      if (dt_is_task_file_open()) dt_abandon_task_file();
      EXPECT_EQ(read_file(*dir_ / STORE_FILE_NAME), store_before);
      EXPECT_EQ(read_file(journal()), journal_before);
    }
    open();
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"first", "second"}));
    uint32_t next = 0;
    ASSERT_EQ(dt_get_total_task_num_from_file(next), SUCCESS);
    EXPECT_EQ(next, 4U);
    add_and_commit(4, "later");
    crash_and_reopen();
    EXPECT_EQ(stored_names(), all);
    dt_abandon_task_file();
  }
  open();
  EXPECT_EQ(stored_names(), all);
}

// A disk that fills up halfway through a record, or a sync that fails after the whole record was written:
// the commit fails, and nothing of it is replayed.
TEST_F(StoreJournal, ACommitThatFailsLeavesNothingBehind) {
  const struct {
    const char* name;
    file_op op;
  } faults_of[] = {{"a full disk", file_op::WRITE}, {"a failed sync", file_op::SYNC}};
  for (const auto& [name, op] : faults_of) {
    SCOPED_TRACE(name);
    dir_ = std::make_unique<temp_dir>();
    open_with_a_stored_task();
    add_and_commit(2, "first");
    {
      int calls = 0;
      file_faults faults{[&, op = op](test::file_call& call) {
        if (call.op != op || !call.path.ends_with(STORE_JOURNAL_NAME)) return 0;
        ++calls;
        if (op == file_op::SYNC) return calls == 1 ? EIO : 0;
        if (calls == 1) call.size /= 2;
        return calls == 2 ? ENOSPC : 0;
      }};
      dt_task task = sample_task(3, "lost");
      ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
      EXPECT_NE(dt_commit_store_changes(), SUCCESS);
    }
    crash_and_reopen();
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"stored", "first"}));
    dt_abandon_task_file();
  }
}

// A file written from a snapshot may already hold rows that the journal after it holds too: replaying
// records over a store that has them, once or twice, changes nothing.
TEST_F(StoreJournal, RecordsReplayedOverAStoreThatHoldsThemChangeNothing) {
  open();
  std::vector<std::vector<uint8_t>> records(2);
  dt_task one = sample_task(1, "one");
  dt_task two = sample_task(2, "two");
  ASSERT_EQ(dt_add_task_to_file(one), SUCCESS);
  ASSERT_EQ(dt_add_task_to_file(two), SUCCESS);
  ASSERT_EQ(dt_save_order_list_to_file(std::vector<uint32_t>{1, 2}), SUCCESS);
  ASSERT_EQ(encode_store_changes(store_database(), records[0]), SUCCESS);
  store_changes_appended();
  ASSERT_EQ(dt_save_task_name_to_file(1, "one, renamed"), SUCCESS);
  ASSERT_EQ(dt_disable_task_in_file(2), SUCCESS);
  ASSERT_EQ(dt_save_order_list_to_file(std::vector<uint32_t>{2, 1, 5}), SUCCESS);
  ASSERT_EQ(dt_save_order_list_to_file(std::vector<uint32_t>{1, 5}), SUCCESS);
  ASSERT_EQ(encode_store_changes(store_database(), records[1]), SUCCESS);
  store_changes_appended();
  const std::string before = dump();
  for (int time = 0; time < 2; ++time) {
    ASSERT_EQ(replay_store_changes(store_database(), records), SUCCESS);
    EXPECT_EQ(dump(), before);
  }
  ASSERT_EQ(replay_store_changes(store_database(), std::span{records}.last(1)), SUCCESS);
  EXPECT_EQ(dump(), before);
}

// A crash after a whole write but before the journal was emptied leaves records older than the file.
TEST_F(StoreJournal, AJournalOlderThanTheFileIsNotReplayedOverIt) {
  open_with_a_stored_task();
  dt_task task = sample_task(2, "task");
  ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
  task.info.state = dt_task_state::SUCCESS;
  ASSERT_EQ(dt_save_task_to_file(task), SUCCESS);
  {
    file_faults faults;
    faults.fail(file_op::WRITE, std::string{STORE_JOURNAL_NAME}, EIO);
    ASSERT_EQ(dt_force_save_db(), SUCCESS);
  }
  crash_and_reopen();
  std::vector<dt_task_state> states;
  ASSERT_EQ(dt_load_tasks_from_store([&](std::unique_ptr<dt_task> each) {
              states.push_back(each->info.state);
              return SUCCESS;
            }),
            SUCCESS);
  EXPECT_EQ(states, (std::vector<dt_task_state>{dt_task_state::PAUSED, dt_task_state::SUCCESS}));
}

}  // namespace
}  // namespace dravex
