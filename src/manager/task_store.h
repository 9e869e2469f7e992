// The task store: an encrypted SQLite file in the working directory, worked on as an in-memory copy. The copy
// is loaded at the start and written back whole, through a side file that is synced and renamed into
// place, so that a crash or a full disk leaves the old file or the new one. Between whole writes, a commit
// appends the rows that changed to the store's journal (store_journal.h), which the next start replays, so
// that a commit costs what changed and not the size of the list. The whole writes of the running manager
// and the backup copies are made by the store's writer (store_writer.h) from a memory snapshot, so the
// manager's thread never waits for them. When the caller has opened the lane of queries (query_lane.h), a
// commit's record is appended and synced by the store's syncer while the manager's thread waits, answering
// the host's queries meanwhile. Manager thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dravex {

inline constexpr std::string_view STORE_FILE_NAME = "quib_store.db";
inline constexpr std::string_view STORE_BACKUP_SUFFIX = ".bak";
// Must not begin with STORE_FILE_NAME, or the thinning of backups would count it.
inline constexpr std::string_view STORE_SIDE_FILE_NAME = "quib_store.new";
inline constexpr std::string_view STORE_ASIDE_PREFIX = "quib_store.unreadable.";
inline constexpr uint32_t BACKUP_EVERY = 151;

enum class store_sql : uint32_t {
#define DRAVEX_STORE_SQL(name, text) name,
#include "manager/store_sql.def"
#undef DRAVEX_STORE_SQL
  COUNT
};

// SQLite's code as the manager's.
[[nodiscard]] result store_code(int sqlite_result);

// A prepared statement of the set, reset and cleared of bindings for its next use.
class store_statement {
 public:
  explicit store_statement(store_sql which);
  ~store_statement();
  store_statement(const store_statement&) = delete;
  store_statement& operator=(const store_statement&) = delete;

  store_statement& bind(int64_t value);
  store_statement& bind_flag(bool value);  // -1 or 0, as stored files hold them
  store_statement& bind_text(std::string_view text);
  store_statement& bind_blob(std::span<const uint8_t> bytes);

  // The failure rule: SUCCESS with `row` set for a row, SUCCESS without for done, else code + 106496.
  result step(bool& row);
  result run();  // a statement that answers no row
  [[nodiscard]] int changes() const;

  // Parameters count from 1, their names without the "$"; columns count from 0.
  [[nodiscard]] int parameter_count() const;
  [[nodiscard]] std::string_view parameter_name(int parameter) const;
  [[nodiscard]] int column_count() const;
  [[nodiscard]] std::string_view column_name(int column) const;

  [[nodiscard]] int64_t column_int(int column) const;
  [[nodiscard]] bool column_flag(int column) const;
  [[nodiscard]] std::string column_text(int column) const;  // NULs included
  [[nodiscard]] bool column_is_null(int column) const;

 private:
  sqlite3_stmt* statement_;
  int next_ = 1;
  result bind_result_ = SUCCESS;
};

// Opens the store of the directory with the key: a missing file gives an empty store; an unreadable one
// (wrong key, cut, damaged) is moved aside and the backup tried; any other failure fails the start and
// leaves the file alone.
result dt_create_task_file(std::string_view directory, std::string_view key);
// Writes the file when asked to, and closes. A failed write leaves the store open.
result dt_close_task_file(bool save);
[[nodiscard]] bool dt_is_task_file_open();
// Closes without writing anything, as a crash would.
void dt_abandon_task_file();

// Drops the working copy, puts the store's file aside as it is, and opens an empty store in its place.
result dt_replace_task_file();

// Writes the working copy to the store file at once, and empties the journal.
result dt_force_save_db();
// Has the writer make the store's file from a snapshot of the working copy; answers once the snapshot is
// taken. Commits go on meanwhile, and a crash at any moment of the write loses none of them. A write asked
// for while one is under way follows it.
result dt_start_store_write();
// Returns once the writer has finished what it was given, and takes its outcome.
void dt_wait_store_write();
// Puts the rows changed since the last commit on disk, in the journal; once this answers, the next start
// sees them. Calls that arrive together share one commit, as zo_post_saved_change does.
result dt_commit_store_changes();
// The saves of the scheduler's cadence: the changes go to the journal, and once the journal has grown to
// about half the store's size, the writer writes the whole store too. The host's queries are answered
// while the changes reach the disk.
result dt_sync_store();
// Whether the store's file itself holds every row of the working copy: a whole write would add nothing.
[[nodiscard]] bool dt_is_store_written_whole();
// Counts its calls; every 151st has the writer write the backup file and thin out old copies.
result dt_backup_file();

result dt_begin_transaction();
result dt_end_transaction();

result dt_get_total_task_num_from_file(uint32_t& next_id);

[[nodiscard]] std::string dt_get_task_store_file_path();

// The working database, for the row layer.
[[nodiscard]] sqlite3* store_database();

}  // namespace dravex
