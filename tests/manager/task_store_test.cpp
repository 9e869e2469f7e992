/*
 * Each test opens a store in a temporary directory, changes it, ends that session, and opens the
 * directory again to see what survived. The store functions take no handle, so they share one open
 * store, and a session must end before the next open. Closing with true leaves the file written
 * whole, while abandoning stands for a crash and leaves on disk only what was already written or
 * committed. Between two sessions the tests spoil, cut or remove files, and then compare the
 * loaded names and the files that were put aside.
 */
#include "manager/task_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "manager/settings.h"
#include "manager/store_journal.h"
#include "manager/store_records.h"
#include "manager/stored_tasks.h"
#include "support/file_faults.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::file_exists;
using test::read_file;
using test::temp_dir;

constexpr std::string_view KEY = DEFAULT_STORE_KEY;
using test::sample_task;
using test::SECRET_COOKIE;
using test::SECRET_URL;
using test::stored_names;

class TaskStore : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test early, perhaps with its store open, and the next test would then
  // start on that store.
  void TearDown() override {
    if (dt_is_task_file_open()) {
      ASSERT_EQ(dt_close_task_file(true), SUCCESS);
    }
  }

  // Leaves the store closed, so that a caller can copy or change its files before it opens them
  // again.
  void save_one_task(std::string_view name = "first.iso") {
    ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
    dt_task task = sample_task(1, name);
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
    ASSERT_EQ(dt_close_task_file(true), SUCCESS);
  }

  temp_dir dir_;
};

TEST_F(TaskStore, KeepsTasksEncryptedAndPrivate) {
  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  // A value that no right answer gives here, so that the 0 expected below must have been written
  // by the call.
  uint32_t next = 99;
  ASSERT_EQ(dt_get_total_task_num_from_file(next), SUCCESS);
  EXPECT_EQ(next, 0u);
  dt_task task = sample_task(7, "movie[_t123456_].mkv");
  ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);

  const std::string bytes = read_file(dir_ / STORE_FILE_NAME);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("secret-file-name"), std::string::npos);
  EXPECT_EQ(bytes.find("very-secret-value"), std::string::npos);
  // A plain SQLite file begins with this text, so its absence shows that the header is encrypted
  // as well as the rows.
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / STORE_FILE_NAME).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  ASSERT_EQ(dt_get_total_task_num_from_file(next), SUCCESS);
  // Not a count, whatever the name says: a single task with identifier 7 gives 8, the next free
  // identifier.
  EXPECT_EQ(next, 8u);
  std::unique_ptr<dt_task> loaded;
  ASSERT_EQ(dt_load_tasks_from_store([&](std::unique_ptr<dt_task> each) {
              loaded = std::move(each);
              return SUCCESS;
            }),
            SUCCESS);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->info.file_name, "movie[_t123456_].mkv");
  EXPECT_EQ(loaded->info.url, SECRET_URL);
  EXPECT_EQ(loaded->info.user_data, SECRET_COOKIE);
  EXPECT_EQ(loaded->info.file_size, 12345678901u);
  EXPECT_EQ(loaded->info.state, dt_task_state::PAUSED);
  EXPECT_EQ(loaded->info.key, task.info.key);
}

// Each column is written by the insert, rewritten by the update, and read back into its own field.
TEST_F(TaskStore, EveryFieldComesBackAsItWasLastSaved) {
  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  dt_task task = sample_task(7, "every.bin");
  task.info.is_vod = true;
  task.info.is_remote = true;
  task.info.have_ref_url = true;
  task.info.referrer = "http://example.invalid/from";
  task.info.start_time = 1111;
  ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);

  // A reference into the task, so each assignment below changes what dt_save_task_to_file writes.
  // Fields set before the insert and left alone here, such as start_time and referrer, must
  // outlive the update.
  task_info& info = task.info;
  info.state = dt_task_state::FAILED;
  info.is_deleted = true;
  info.check_data = true;
  info.correct_filename = true;
  // This size and the next are both above 4294967295, so neither column may pass through 32 bits.
  info.file_size = 9876543210;
  info.downloaded_size = 5555555555;
  info.key = {9, 8, 7, 6};
  info.total_file_num = 3;
  // The top bit is set: read as a signed 32-bit number this would be negative, and widening it
  // would then change the value.
  info.file_name_eigenvalue = 0xABCDEF01;
  info.finish_time = 2222;
  info.deleted_time = 3333;
  info.fail_code = 130;
  ASSERT_EQ(dt_save_task_to_file(task), SUCCESS);
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);

  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  std::optional<task_info> loaded;
  ASSERT_EQ(dt_load_tasks_from_store([&](std::unique_ptr<dt_task> found) {
              loaded = found->info;
              return SUCCESS;
            }),
            SUCCESS);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->task_id, 7U);
  EXPECT_EQ(loaded->type, task_type::URL);
  EXPECT_EQ(loaded->state, dt_task_state::FAILED);
  // The flags for the name and the user data come from sample_task; the other six were set above,
  // some before the insert and some before the update.
  EXPECT_EQ(
      std::tuple(loaded->is_vod, loaded->is_remote, loaded->is_deleted, loaded->have_name, loaded->check_data,
                 loaded->have_ref_url, loaded->have_user_data, loaded->correct_filename),
      std::tuple(true, true, true, true, true, true, true, true));
  EXPECT_EQ(loaded->file_size, 9876543210U);
  EXPECT_EQ(loaded->downloaded_size, 5555555555U);
  EXPECT_EQ(loaded->key, info.key);
  EXPECT_EQ(loaded->total_file_num, 3U);
  EXPECT_EQ(loaded->file_name_eigenvalue, 0xABCDEF01U);
  EXPECT_EQ(std::tuple(loaded->start_time, loaded->finish_time, loaded->deleted_time, loaded->fail_code),
            std::tuple(1111U, 2222U, 3333U, 130U));
  EXPECT_EQ(loaded->referrer, "http://example.invalid/from");
  EXPECT_EQ(loaded->url, SECRET_URL);
}

TEST_F(TaskStore, KeepsBothListsInTheirOneRow) {
  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  std::vector<uint32_t> order;
  ASSERT_EQ(dt_get_order_list_from_file(order), SUCCESS);  // no row yet: an empty list
  EXPECT_TRUE(order.empty());
  ASSERT_EQ(dt_save_order_list_to_file(std::vector<uint32_t>{3, 1, 2}), SUCCESS);
  // A second save replaces the first list instead of adding to it. The four bytes of 0x01020304
  // all differ, so a mix-up of byte order between writing and reading would show.
  ASSERT_EQ(dt_save_order_list_to_file(std::vector<uint32_t>{3, 1, 2, 0x01020304}), SUCCESS);
  // The braces set the slots to zero, and the comparison at the end covers the empty slots between
  // 0 and 15 too: an entry must come back in its own slot.
  running_list running{};
  running[0] = 5;
  running[15] = 9;
  ASSERT_EQ(dt_save_running_tasks_to_file(running), SUCCESS);
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);

  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  // The vector still holds what the earlier calls left in it, so the load has to set its content.
  ASSERT_EQ(dt_get_order_list_from_file(order), SUCCESS);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2, 0x01020304}));
  EXPECT_EQ(dt_get_running_tasks_from_file(), running);
}

// Each way of spoiling the file: the backup takes its place, and the spoilt file stays beside it.
TEST_F(TaskStore, LoadsTheBackupWhenTheFileIsUnreadable) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> spoilers = {
      {"wrong key",
       [](const std::string& path) {
         // Another store's file, written with another key, in the place of this one.
         temp_dir other;
         // This opens a second store, which works only because the loop below closes its own store
         // before it calls a spoiler.
         ASSERT_EQ(dt_create_task_file(other.path(), "111111111111111111111111111111"), SUCCESS);
         dt_task task = sample_task(9, "foreign.iso");
         ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
         ASSERT_EQ(dt_close_task_file(true), SUCCESS);
         test::write_file(path, read_file(other / STORE_FILE_NAME));
       }},
      {"cut file", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1500), 0); }},
      {"damaged page",
       [](const std::string& path) {
         // Inverts 400 bytes in each page but the first. In the second page, which starts at 4096,
         // these are the file's bytes 7696 to 8095. The size stays as it was, so the length gives
         // no hint of the damage.
         std::string bytes = read_file(path);
         // Where the rows are: at the end of each page.
         for (size_t page = 4096; page + 4096 <= bytes.size(); page += 4096)
           for (size_t i = page + 3600; i < page + 4000; ++i) bytes[i] = static_cast<char>(~bytes[i]);
         test::write_file(path, bytes);
       }},
  };
  for (const auto& [name, spoil] : spoilers) {
    SCOPED_TRACE(name);
    // A new directory for each case, or a file put aside by one case could satisfy the check of
    // the next.
    temp_dir dir;
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    dt_task task = sample_task(1, "in-backup.iso");
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
    // One call need not write a backup; BACKUP_EVERY calls in a row make one due. The wait that
    // follows lets that write end before the test looks for the file.
    for (uint32_t i = 0; i < BACKUP_EVERY; ++i) ASSERT_EQ(dt_backup_file(), SUCCESS);
    dt_wait_store_write();
    ASSERT_TRUE(file_exists(dir / "quib_store.db.bak"));
    // Added after the backup, so its absence from the loaded names proves that the list came from
    // the backup and not from the spoilt file.
    dt_task later = sample_task(2, "only-in-store.iso");
    ASSERT_EQ(dt_add_task_to_file(later), SUCCESS);
    ASSERT_EQ(dt_close_task_file(true), SUCCESS);
    const std::string original = read_file(dir / STORE_FILE_NAME);
    spoil(dir / STORE_FILE_NAME);
    // Read again after the spoiling, because the file kept aside must match the damaged bytes, not
    // the sound ones.
    const std::string spoilt = read_file(dir / STORE_FILE_NAME);

    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    EXPECT_EQ(stored_names(), std::vector<std::string>{"in-backup.iso"});
    // Ends the session without a closing write, so the directory is examined as the load left it.
    dt_abandon_task_file();
    bool kept_aside = false;
    for (const std::string& entry : dir.entries())
      if (entry.starts_with(STORE_ASIDE_PREFIX) && read_file(dir / entry) == spoilt) kept_aside = true;
    EXPECT_TRUE(kept_aside);
    EXPECT_FALSE(original.empty());
  }
}

// The journal of an unreadable store follows that file, not the one that takes its place: it goes aside with
// it, unless the backup that is loaded instead is one that it follows. Replayed over another file, it would
// give tasks without their texts.
TEST_F(TaskStore, AnUnreadableStoreTakesItsJournalAside) {
  const auto add = [](uint32_t id, std::string_view name) {
    dt_task task = sample_task(id, name);
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  };
  const auto back_up = [] {
    for (uint32_t i = 0; i < BACKUP_EVERY; ++i) ASSERT_EQ(dt_backup_file(), SUCCESS);
    dt_wait_store_write();
  };
  // Commits a change of the first task's row alone, and a new task, as the last start's journal.
  const auto commit_changes = [&] {
    // The empty name never reaches the store: this save rewrites the row alone, and the last
    // history still loads the name "stored". Replayed over a file that lacks task 1, such a change
    // would make a row with no texts.
    dt_task changed = sample_task(1, "");
    changed.info.state = dt_task_state::FAILED;
    ASSERT_EQ(dt_save_task_to_file(changed), SUCCESS);
    add(9, "journaled");
    // Puts the changes in the journal, while the store's file stays as the last whole write left
    // it.
    ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
  };
  // What two starts did: the first ends with the file written whole, the second with a commit and a crash.
  struct history {
    // The first function runs in a session that ends with a close, the second in one that ends
    // with commit_changes and an abandon. The last two fields say which names must load afterwards
    // and whether the journal must have been put aside.
    const char* name;
    std::function<void()> first;
    std::function<void()> second;
    std::vector<std::string> kept;
    bool journal_aside;
  };
  const history histories[] = {
      {"no backup", [&] { add(1, "stored"); }, [] {}, {}, true},
      {"a backup older than the journal",
       [&] {
         // Task 2 is backed up, then task 1 is added and the close writes both. The next session's
         // journal follows that later file, so over the backup it would change a task 1 that is
         // not there. Only "in-backup" can load.
         add(2, "in-backup");
         back_up();
         add(1, "only-in-store");
       },
       [] {},
       {"in-backup"},
       true},
      {"a backup that the journal follows",
       [&] { add(1, "stored"); },
       [&] {
         // Here the backup is made in the second session, after the whole write and before the
         // commit. It holds tasks 1 and 2, and the journal adds task 9, so nothing is lost
         // although the store's file is cut.
         add(2, "in-backup");
         back_up();
       },
       {"stored", "in-backup", "journaled"},
       false},
  };
  for (const history& each : histories) {
    SCOPED_TRACE(each.name);
    temp_dir dir;
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    each.first();
    ASSERT_EQ(dt_close_task_file(true), SUCCESS);
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    each.second();
    commit_changes();
    dt_abandon_task_file();
    // Must be read before the next open, which may move the journal or begin another.
    const std::string journal = read_file(dir / STORE_JOURNAL_NAME);
    // Less than one page of 4096 bytes, so not even the first page is complete.
    ASSERT_EQ(::truncate((dir / STORE_FILE_NAME).c_str(), 1500), 0);

    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    EXPECT_EQ(stored_names(), each.kept);
    // The list that took the unreadable file's place is in the file already: a kill loses none of it.
    dt_abandon_task_file();
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    EXPECT_EQ(stored_names(), each.kept);
    dt_abandon_task_file();
    bool aside = false;
    for (const std::string& entry : dir.entries())
      if (entry.starts_with(STORE_ASIDE_PREFIX) && entry.ends_with(".journal"))
        aside = read_file(dir / entry) == journal;
    EXPECT_EQ(aside, each.journal_aside);
  }
}

// A store's file that holds no page cannot be the one that its journal or its backup follows, for every whole
// write holds its pages: the list is lost, and the file is put aside as an unreadable one, with a line that
// says so. A backup brings the list back, whole when the journal follows it.
TEST_F(TaskStore, AStoreFileEmptiedAfterAWholeWriteIsPutAside) {
  const auto add = [](uint32_t id, std::string_view name) {
    dt_task task = sample_task(id, name);
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  };
  const std::vector<std::string> seven = {"1", "2", "3", "4", "5", "6", "7"};
  // The seven names plus the one that is only ever committed to the journal. It can be expected
  // only where a backup and the journal are both there.
  std::vector<std::string> whole = seven;
  whole.emplace_back("journaled");
  // Size is what the file is cut to, and the two flags say what else is left on disk. With neither
  // a usable file nor a backup, the journal alone cannot bring a list back, so the first two cases
  // expect no names.
  struct damage {
    const char* name;
    off_t size;
    bool backup;
    bool journal;
    std::vector<std::string> kept;
  };
  const damage damages[] = {
      {"emptied", 0, false, true, {}},
      {"cut to a byte", 1, false, true, {}},
      {"emptied, with a backup", 0, true, true, whole},
      {"emptied, with a backup and no journal", 0, true, false, seven},
  };
  for (const damage& each : damages) {
    SCOPED_TRACE(each.name);
    temp_dir dir;
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    // Identifiers start at 1 and the vector at 0, so task 1 is named "1" and task 7 is named "7".
    for (uint32_t id = 1; id <= seven.size(); ++id) add(id, seven[id - 1]);
    ASSERT_EQ(dt_close_task_file(true), SUCCESS);
    // A second session, so that the backup and the journal made below both follow the file that
    // the close has just written whole.
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    if (each.backup) {
      for (uint32_t i = 0; i < BACKUP_EVERY; ++i) ASSERT_EQ(dt_backup_file(), SUCCESS);
      dt_wait_store_write();
    }
    if (each.journal) {
      // Added after any backup was made, so this name can come back only through the journal.
      add(8, "journaled");
      ASSERT_EQ(dt_commit_store_changes(), SUCCESS);
    }
    dt_abandon_task_file();
    if (!each.journal) {
      // Done after the abandon, when no session uses the file any more. The assertion also shows
      // that a journal exists even when nothing was committed in the session.
      ASSERT_TRUE(std::filesystem::remove(dir / STORE_JOURNAL_NAME));
    }
    const std::string journal = read_file(dir / STORE_JOURNAL_NAME);
    ASSERT_EQ(::truncate((dir / STORE_FILE_NAME).c_str(), each.size), 0);

    // Captures around the opening alone, so the words looked for cannot come from an earlier step.
    testing::internal::CaptureStderr();
    ASSERT_EQ(dt_create_task_file(dir.path(), KEY), SUCCESS);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("put aside"), std::string::npos) << said;
    EXPECT_EQ(stored_names(), each.kept);
    dt_abandon_task_file();
    std::vector<std::string> aside;
    for (const std::string& entry : dir.entries())
      if (entry.starts_with(STORE_ASIDE_PREFIX)) aside.push_back(entry);
    ASSERT_FALSE(aside.empty());
    // The damaged file is kept as it was found, still of 0 or 1 byte.
    EXPECT_EQ(read_file(dir / aside.front()).size(), static_cast<size_t>(each.size));
    // What the journal holds stays: replayed over the backup, or aside beside the file that it follows.
    const bool journal_aside = std::ranges::any_of(aside, [&](const std::string& entry) {
      return entry.ends_with(".journal") && read_file(dir / entry) == journal;
    });
    // True for the first two cases only. With a backup the journal is replayed, and in the last
    // case there was none to keep.
    EXPECT_EQ(journal_aside, each.journal && !each.backup);
  }
}

// A first start, and a store whose journal is gone, put nothing aside and say nothing of it.
TEST_F(TaskStore, AStoreWithoutAJournalIsNoDamage) {
  temp_dir first;
  testing::internal::CaptureStderr();
  ASSERT_EQ(dt_create_task_file(first.path(), KEY), SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("put aside"), std::string::npos);
  EXPECT_TRUE(stored_names().empty());
  // The store of the other directory cannot be opened until this one is closed.
  ASSERT_EQ(dt_close_task_file(true), SUCCESS);

  save_one_task("kept.iso");
  ASSERT_TRUE(std::filesystem::remove(dir_ / STORE_JOURNAL_NAME));
  testing::internal::CaptureStderr();
  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("put aside"), std::string::npos);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"kept.iso"});
  // The directories are checked as well as the messages, since a file could also be moved without
  // a word.
  for (const temp_dir* each : {&first, &dir_})
    for (const std::string& entry : each->entries())
      EXPECT_FALSE(entry.starts_with(STORE_ASIDE_PREFIX)) << entry;
}

// A child saves a change and dies at the n-th file call of the save; the store then holds the old list or
// the new, never a torn one.
TEST_F(TaskStore, SurvivesAKillAtEveryStepOfASave) {
  save_one_task("old.iso");
  // The loop has no bound of its own: it ends at the first step that the save does not reach, when
  // the child exits with 0.
  for (size_t step = 0;; ++step) {
    SCOPED_TRACE(step);
    // Each child works on a new copy with nothing but the store's file in it, so what a killed
    // child leaves behind cannot affect the next step.
    temp_dir copy;
    test::write_file(copy / STORE_FILE_NAME, read_file(dir_ / STORE_FILE_NAME));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, which runs no destructors or exit handlers of the state copied
    // from the parent. Its codes tell the outcomes apart: 9 is the planned kill, 0 a finished
    // save, and 3, 4 and 5 an open, an add or a save that failed.
    if (child == 0) {
      if (dt_create_task_file(copy.path(), KEY) != SUCCESS) ::_exit(3);
      dt_task task = sample_task(2, "new.iso");
      if (dt_add_task_to_file(task) != SUCCESS) ::_exit(4);
      size_t calls = 0;
      // Installed after the open and the add, so only the file calls of the save are counted. With
      // step 0 the child dies at the first call, with step 2 at the third, after two have gone
      // through.
      test::file_faults faults{[&](test::file_call&) {
        if (calls++ == step) ::_exit(9);
        return 0;
      }};
      ::_exit(dt_force_save_db() == SUCCESS ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 9) << code;

    // The parent opens the copy as the next start would, with whatever files the child left.
    ASSERT_EQ(dt_create_task_file(copy.path(), KEY), SUCCESS);
    const std::vector<std::string> names = stored_names();
    dt_abandon_task_file();
    const bool old_list = names == std::vector<std::string>{"old.iso"};
    const bool new_list = names == std::vector<std::string>{"old.iso", "new.iso"};
    EXPECT_TRUE(old_list || new_list);
    if (code == 0) {
      EXPECT_TRUE(new_list);
      // The first step that lets the save finish equals the number of its file calls. More than
      // two means that the hook really saw the save; a hook that saw nothing would end the loop at
      // step 0 and prove nothing.
      EXPECT_GT(step, 2u);
      break;
    }
  }
}

TEST_F(TaskStore, ASaveOnAFullDiskArrivesOnceThereIsRoom) {
  save_one_task("old.iso");
  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  dt_task task = sample_task(2, "new.iso");
  ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  {
    // The fault lasts as long as this object, so the end of the block is the moment when the disk
    // has room again.
    test::file_faults faults;
    faults.fail(test::file_op::WRITE, std::string{STORE_SIDE_FILE_NAME}, ENOSPC);
    EXPECT_NE(dt_force_save_db(), SUCCESS);
  }
  // A side file written in part must not stay behind after the failure.
  EXPECT_FALSE(file_exists(dir_ / STORE_SIDE_FILE_NAME));
  // Nothing is added again before this save, so the failed one must have left the change pending.
  ASSERT_EQ(dt_force_save_db(), SUCCESS);
  // Abandoned and not closed, so that the new name can only have come from the save just made and
  // not from a closing write.
  dt_abandon_task_file();
  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"old.iso", "new.iso"}));
}

// A store of an older version has no gcid column; opening adds it and keeps the rows.
TEST_F(TaskStore, MigratesAStoreWithoutTheGcidColumn) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / STORE_FILE_NAME).c_str(), &db), SQLITE_OK);
  // The key has to be set before the first statement, or the tables would be written unencrypted
  // and the store could not read them with its key.
  ASSERT_EQ(sqlite3_key(db, KEY.data(), static_cast<int>(KEY.size())), SQLITE_OK);
  for (const char* sql :
       {"create table task_info(task_id integer primary key autoincrement,is_vod boolean not null default "
        "false,"
        "is_remote boolean not null default false,type integer not null,state integer not null,is_deleted "
        "boolean not null default false,have_name boolean not null default true,check_data boolean not null "
        "default true,have_tcid boolean not null default false,have_ref_url boolean not null default false,"
        "have_user_data boolean not null default false,full_info boolean not null default false,"
        "correct_filename boolean not null default false,file_size integer,download_data_size integer,"
        "eigenvalue blob,need_dl_num integer,seed_path_len integer,file_name_len integer,file_path_len "
        "integer,user_data_len integer,total_file_num integer,file_name_eigenvalue integer,start_time "
        "datetime,finish_time datetime,deleted_time datetime,fail_code interger);",
        "create table task_info_ext(task_id integer primary key,url text,ref_url text,file_name "
        "text,file_path "
        "text,tcid blob,user_data blob,seed_path text);",
        "insert into task_info(task_id,type,state,eigenvalue) "
        "values(4,0,2,x'0102030405060708090a0b0c0d0e0f1011121314')",
        "insert into task_info_ext(task_id,url,file_name,file_path) values(4,'ftp://h/a','kept.bin','/d')"})
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  // The file must be released before the store opens it, for opening alters a table.
  sqlite3_close(db);

  ASSERT_EQ(dt_create_task_file(dir_.path(), KEY), SUCCESS);
  EXPECT_EQ(stored_names(), std::vector<std::string>{"kept.bin"});
  // SQLite refuses a statement that names an unknown column, so success here proves that the
  // column exists, even though its value is not looked at.
  EXPECT_EQ(sqlite3_exec(store_database(), "select gcid from task_info_ext", nullptr, nullptr, nullptr),
            SQLITE_OK);
}

}  // namespace
}  // namespace dravex
