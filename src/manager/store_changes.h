// The rows of the task store's working copy that changed since their last commit, written as one journal
// record, and the replay of such records over the copy loaded from the file. A record holds each changed
// row as it stands now, or that it is gone, and the task table's identifier sequence, so replaying a record
// twice gives what replaying it once gives. Manager thread only.
//
// Record: the row count (LE32); for each row the table (u8, an index into the store's tables), whether it
// stands (u8), its rowid (LE64) and, for a standing row, the column count (LE16) and each value as a type
// byte and its payload; then the identifier sequence (LE64, or -1 when the table never held a row). The
// blob of a one-row list is told as an edit of its value in the journal's record before, so that its
// record stays small however long the list; a journal tells each list whole the first time, so that its
// records give the same rows over any file they are replayed on, even one that holds some of them already.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

struct sqlite3;

namespace dravex {

// Notes every change that `db` makes to a row from now on.
void watch_store_changes(sqlite3* db);
void stop_watching_store_changes(sqlite3* db);

// A change to a table that records cannot carry: only a whole write of the store saves it.
[[nodiscard]] bool store_changes_need_whole_write();
[[nodiscard]] bool store_has_changes();
// Whether the store's file, without its journal, lacks a change.
[[nodiscard]] bool store_changed_since_whole_write();
// The record of the last encode has reached the journal.
void store_changes_appended();
// The whole working copy has reached the store's file.
void store_written_whole();
// Commits go to a new journal from now on.
void store_changes_journal_started();
// A snapshot of the working copy is on its way to the store's file; it holds every change made so far.
void store_changes_snapshot_taken();
// That snapshot never reached the file.
void store_changes_snapshot_lost();

// The record of what changed; the changes stay noted until appended or written whole.
result encode_store_changes(sqlite3* db, std::vector<uint8_t>& record);
// Applies the records in order, in one transaction. The caller has not started watching yet.
result replay_store_changes(sqlite3* db, std::span<const std::vector<uint8_t>> records);

}  // namespace dravex
