// The changed rows of the task store's working copy, and their records.
#include "manager/store_changes.h"

#include <array>
#include <bit>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "manager/task_store.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex {
namespace {

// The position in this table is what a record names; new tables go at the end.
constexpr std::array<std::string_view, 6> TABLES = {
    "task_info", "task_info_ext", "running_task", "dling_order_list", "bt_sub_info", "pickcode_task_info",
};
constexpr int64_t NO_SEQUENCE = -1;

// The one-row lists: each holds every identifier of its list, and a change moves a few of them.
constexpr std::array<uint8_t, 2> LIST_TABLES = {2, 3};

// An EDIT is a blob told by what changed against the value that the journal held before it: the bytes kept
// at its start (LE32) and at its end (LE32), and those between (LE32 length and bytes).
enum class value_type : uint8_t { NONE = 0, INTEGER = 1, REAL = 2, TEXT = 3, BLOB = 4, EDIT = 5 };

using row_key = std::pair<uint8_t, int64_t>;  // (table, rowid)

struct changed_rows {
  std::set<row_key> rows;
  bool whole_write = false;
  bool since_whole_write = false;  // a row changed after the file was last written whole
  // What the journal's records hold of the list rows' first column, which an EDIT is told against.
  std::map<row_key, std::vector<uint8_t>> list_values;
  // Of the record not yet appended; nothing for a row whose value no longer serves as a base.
  std::map<row_key, std::optional<std::vector<uint8_t>>> encoded;
} g_changes;

struct statement_finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

result prepare(sqlite3* db, const std::string& sql, statement_ptr& statement) {
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  statement.reset(raw);
  return store_code(code);
}

result step_done(sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  return code == SQLITE_DONE ? SUCCESS : store_code(code);
}

std::optional<uint8_t> table_index(std::string_view name) {
  for (size_t i = 0; i < TABLES.size(); ++i)
    if (TABLES[i] == name) return static_cast<uint8_t>(i);
  return std::nullopt;
}

void note_change(void* /*context*/, int /*operation*/, const char* /*database*/, const char* table,
                 sqlite3_int64 rowid) {
  g_changes.since_whole_write = true;
  if (const auto index = table_index(table)) {
    g_changes.rows.emplace(*index, rowid);
  } else {
    g_changes.whole_write = true;
  }
}

std::span<const uint8_t> blob_of(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(row, column));
  const auto size = static_cast<size_t>(sqlite3_column_bytes(row, column));
  return bytes == nullptr ? std::span<const uint8_t>{} : std::span{bytes, size};
}

bool is_list_table(uint8_t table) {
  return std::ranges::find(LIST_TABLES, table) != LIST_TABLES.end();
}

void write_edit(byte_writer& out, std::span<const uint8_t> before, std::span<const uint8_t> now) {
  const size_t limit = std::min(before.size(), now.size());
  size_t kept_start = 0;
  while (kept_start < limit && before[kept_start] == now[kept_start]) ++kept_start;
  size_t kept_end = 0;
  while (kept_end < limit - kept_start &&
         before[before.size() - 1 - kept_end] == now[now.size() - 1 - kept_end])
    ++kept_end;
  const auto between = now.subspan(kept_start, now.size() - kept_start - kept_end);
  out.u8(static_cast<uint8_t>(value_type::EDIT)).le32(static_cast<uint32_t>(kept_start));
  out.le32(static_cast<uint32_t>(kept_end)).le32(static_cast<uint32_t>(between.size())).bytes(between);
}

void write_value(byte_writer& out, sqlite3_stmt* row, int column) {
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_INTEGER:
      out.u8(static_cast<uint8_t>(value_type::INTEGER))
          .le64(static_cast<uint64_t>(sqlite3_column_int64(row, column)));
      return;
    case SQLITE_FLOAT:
      out.u8(static_cast<uint8_t>(value_type::REAL))
          .le64(std::bit_cast<uint64_t>(sqlite3_column_double(row, column)));
      return;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const bool text = sqlite3_column_type(row, column) == SQLITE_TEXT;
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(row, column));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(row, column));
      out.u8(static_cast<uint8_t>(text ? value_type::TEXT : value_type::BLOB))
          .le32(static_cast<uint32_t>(size));
      if (size > 0) out.bytes({bytes, size});
      return;
    }
    default: out.u8(static_cast<uint8_t>(value_type::NONE));
  }
}

result write_row(sqlite3* db, std::array<statement_ptr, TABLES.size()>& readers, uint8_t table, int64_t rowid,
                 byte_writer& out) {
  statement_ptr& reader = readers.at(table);
  if (!reader)
    DRAVEX_TRY(prepare(db, "select * from " + std::string{TABLES.at(table)} + " where rowid=?", reader));
  sqlite3_bind_int64(reader.get(), 1, rowid);
  const int code = sqlite3_step(reader.get());
  out.u8(table).u8(code == SQLITE_ROW ? 1 : 0).le64(static_cast<uint64_t>(rowid));
  if (is_list_table(table)) g_changes.encoded[{table, rowid}] = std::nullopt;
  if (code == SQLITE_ROW) {
    const int columns = sqlite3_column_count(reader.get());
    out.le16(static_cast<uint16_t>(columns));
    const row_key key{table, rowid};
    const auto before = g_changes.list_values.find(key);
    for (int column = 0; column < columns; ++column) {
      if (column == 0 && is_list_table(table) && sqlite3_column_type(reader.get(), 0) == SQLITE_BLOB) {
        const auto now = blob_of(reader.get(), 0);
        if (before != g_changes.list_values.end()) {
          write_edit(out, before->second, now);
        } else {
          write_value(out, reader.get(), 0);
        }
        g_changes.encoded[key] = std::vector<uint8_t>{now.begin(), now.end()};
      } else {
        write_value(out, reader.get(), column);
      }
    }
  }
  sqlite3_reset(reader.get());
  return code == SQLITE_ROW || code == SQLITE_DONE ? SUCCESS : store_code(code);
}

result read_sequence(sqlite3* db, int64_t& sequence) {
  statement_ptr statement;
  DRAVEX_TRY(prepare(db, "select seq from sqlite_sequence where name='task_info'", statement));
  const int code = sqlite3_step(statement.get());
  sequence = code == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : NO_SEQUENCE;
  return code == SQLITE_ROW || code == SQLITE_DONE ? SUCCESS : store_code(code);
}

// The statements of a replay, prepared once for each table that it meets.
struct replay_statements {
  sqlite3* db;
  std::array<statement_ptr, TABLES.size()> upserts;
  std::array<int, TABLES.size()> columns{};
  std::array<statement_ptr, TABLES.size()> deletes;
  std::array<statement_ptr, TABLES.size()> readers;

  // The value that an EDIT of the row's first column is told against: the row as the replay has it now.
  result first_value(uint8_t table, int64_t rowid, std::vector<uint8_t>& value) {
    statement_ptr& slot = readers.at(table);
    if (!slot)
      DRAVEX_TRY(prepare(db, "select * from " + std::string{TABLES.at(table)} + " where rowid=?", slot));
    sqlite3_bind_int64(slot.get(), 1, rowid);
    const int code = sqlite3_step(slot.get());
    value.clear();
    if (code == SQLITE_ROW) {
      const auto blob = blob_of(slot.get(), 0);
      value.assign(blob.begin(), blob.end());
    }
    sqlite3_reset(slot.get());
    return code == SQLITE_ROW || code == SQLITE_DONE ? SUCCESS : store_code(code);
  }

  // Column names come from the schema, never from a record.
  result upsert(uint8_t table, sqlite3_stmt*& statement, int& column_count) {
    statement_ptr& slot = upserts.at(table);
    if (!slot) {
      const std::string name{TABLES.at(table)};
      statement_ptr probe;
      DRAVEX_TRY(prepare(db, "select * from " + name, probe));
      std::string names = "rowid";
      std::string values = "?";
      columns.at(table) = sqlite3_column_count(probe.get());
      for (int column = 0; column < columns.at(table); ++column) {
        names += std::string{",\""} + sqlite3_column_name(probe.get(), column) + "\"";
        values += ",?";
      }
      DRAVEX_TRY(
          prepare(db, "insert or replace into " + name + "(" + names + ") values(" + values + ")", slot));
    }
    statement = slot.get();
    column_count = columns.at(table);
    return SUCCESS;
  }

  result erase(uint8_t table, sqlite3_stmt*& statement) {
    statement_ptr& slot = deletes.at(table);
    if (!slot)
      DRAVEX_TRY(prepare(db, "delete from " + std::string{TABLES.at(table)} + " where rowid=?", slot));
    statement = slot.get();
    return SUCCESS;
  }
};

// An EDIT against `before`, which must hold the bytes that it keeps.
bool bind_edit(byte_reader& in, sqlite3_stmt* statement, int parameter, std::span<const uint8_t> before) {
  const uint32_t kept_start = in.le32();
  const uint32_t kept_end = in.le32();
  const auto between = in.bytes(in.le32());
  if (!in.ok() || uint64_t{kept_start} + kept_end > before.size()) return false;
  std::vector<uint8_t> value{before.begin(), before.begin() + kept_start};
  value.insert(value.end(), between.begin(), between.end());
  value.insert(value.end(), before.end() - kept_end, before.end());
  const void* data = value.empty() ? static_cast<const void*>("") : value.data();
  return sqlite3_bind_blob(statement, parameter, data, static_cast<int>(value.size()), SQLITE_TRANSIENT) ==
         SQLITE_OK;
}

// Binds parameter `parameter` from the record; false for a value that does not read.
bool bind_value(byte_reader& in, sqlite3_stmt* statement, int parameter) {
  const auto type = static_cast<value_type>(in.u8());
  switch (type) {
    case value_type::EDIT: return false;  // only where apply_row expects one
    case value_type::NONE: return in.ok() && sqlite3_bind_null(statement, parameter) == SQLITE_OK;
    case value_type::INTEGER:
      return sqlite3_bind_int64(statement, parameter, static_cast<sqlite3_int64>(in.le64())) == SQLITE_OK &&
             in.ok();
    case value_type::REAL:
      return sqlite3_bind_double(statement, parameter, std::bit_cast<double>(in.le64())) == SQLITE_OK &&
             in.ok();
    case value_type::TEXT:
    case value_type::BLOB: {
      const auto bytes = in.bytes(in.le32());
      if (!in.ok()) return false;
      const int size = static_cast<int>(bytes.size());
      // A bound empty blob is no NULL, as long as its pointer is not null.
      const void* data = bytes.empty() ? static_cast<const void*>("") : bytes.data();
      return (type == value_type::TEXT
                  ? sqlite3_bind_text(statement, parameter, static_cast<const char*>(data), size,
                                      SQLITE_TRANSIENT)
                  : sqlite3_bind_blob(statement, parameter, data, size, SQLITE_TRANSIENT)) == SQLITE_OK;
    }
  }
  return false;
}

result apply_row(byte_reader& in, replay_statements& statements) {
  const uint8_t table = in.u8();
  const uint8_t stands = in.u8();
  const auto rowid = static_cast<sqlite3_int64>(in.le64());
  if (!in.ok() || table >= TABLES.size() || stands > 1) return BUFFER_OVERFLOW;
  sqlite3_stmt* statement = nullptr;
  if (stands == 0) {
    DRAVEX_TRY(statements.erase(table, statement));
    sqlite3_bind_int64(statement, 1, rowid);
    return step_done(statement);
  }
  int columns = 0;
  DRAVEX_TRY(statements.upsert(table, statement, columns));
  // A record of a table with other columns than the schema's has no place here.
  if (in.le16() != columns || !in.ok()) return BUFFER_OVERFLOW;
  sqlite3_bind_int64(statement, 1, rowid);
  for (int column = 0; column < columns; ++column) {
    if (byte_reader ahead = in;
        column == 0 && is_list_table(table) && ahead.u8() == static_cast<uint8_t>(value_type::EDIT)) {
      std::vector<uint8_t> before;
      DRAVEX_TRY(statements.first_value(table, rowid, before));
      in.skip(1);
      if (bind_edit(in, statement, 2, before)) continue;
      sqlite3_reset(statement);
      return BUFFER_OVERFLOW;
    }
    if (!bind_value(in, statement, column + 2)) {
      sqlite3_reset(statement);
      return BUFFER_OVERFLOW;
    }
  }
  return step_done(statement);
}

result apply_sequence(sqlite3* db, int64_t sequence) {
  if (sequence == NO_SEQUENCE) return SUCCESS;
  statement_ptr update;
  DRAVEX_TRY(prepare(db, "update sqlite_sequence set seq=max(seq,?) where name='task_info'", update));
  sqlite3_bind_int64(update.get(), 1, sequence);
  DRAVEX_TRY(step_done(update.get()));
  if (sqlite3_changes(db) > 0) return SUCCESS;
  statement_ptr insert;
  DRAVEX_TRY(prepare(db, "insert into sqlite_sequence(name,seq) values('task_info',?)", insert));
  sqlite3_bind_int64(insert.get(), 1, sequence);
  return step_done(insert.get());
}

result apply_record(sqlite3* db, std::span<const uint8_t> record, replay_statements& statements) {
  byte_reader in{record};
  const uint32_t rows = in.le32();
  for (uint32_t i = 0; i < rows && in.ok(); ++i) DRAVEX_TRY(apply_row(in, statements));
  const auto sequence = static_cast<int64_t>(in.le64());
  if (!in.ok() || in.remaining() != 0) return BUFFER_OVERFLOW;
  return apply_sequence(db, sequence);
}

result exec(sqlite3* db, const char* sql) {
  return store_code(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// A record that does not apply whole is not applied at all, nor is anything after it.
result apply_records(sqlite3* db, std::span<const std::vector<uint8_t>> records) {
  replay_statements statements{.db = db};
  for (const std::vector<uint8_t>& record : records) {
    DRAVEX_TRY(exec(db, "savepoint journal_record"));
    if (const result applied = apply_record(db, record, statements); applied != SUCCESS) {
      ignore_result(exec(db, "rollback to journal_record"));
      ignore_result(exec(db, "release journal_record"));
      return applied;
    }
    DRAVEX_TRY(exec(db, "release journal_record"));
  }
  return SUCCESS;
}

}  // namespace

void watch_store_changes(sqlite3* db) {
  g_changes = {};
  sqlite3_update_hook(db, note_change, nullptr);
}

void stop_watching_store_changes(sqlite3* db) {
  if (db != nullptr) sqlite3_update_hook(db, nullptr, nullptr);
  g_changes = {};
}

bool store_changes_need_whole_write() {
  return g_changes.whole_write;
}

bool store_has_changes() {
  return g_changes.whole_write || !g_changes.rows.empty();
}

void store_changes_appended() {
  for (auto& [key, value] : g_changes.encoded) {
    if (value) {
      g_changes.list_values[key] = std::move(*value);
    } else {
      g_changes.list_values.erase(key);
    }
  }
  g_changes.encoded.clear();
  g_changes.rows.clear();
}

void store_written_whole() {
  g_changes.rows.clear();
  g_changes.encoded.clear();
  g_changes.whole_write = false;
  g_changes.since_whole_write = false;
  g_changes.list_values.clear();
}

void store_changes_journal_started() {
  g_changes.list_values.clear();
}

void store_changes_snapshot_taken() {
  g_changes.since_whole_write = false;
}

void store_changes_snapshot_lost() {
  g_changes.since_whole_write = true;
}

bool store_changed_since_whole_write() {
  return g_changes.since_whole_write;
}

result encode_store_changes(sqlite3* db, std::vector<uint8_t>& record) {
  std::array<statement_ptr, TABLES.size()> readers;
  g_changes.encoded.clear();
  byte_writer out;
  out.le32(static_cast<uint32_t>(g_changes.rows.size()));
  for (const auto& [table, rowid] : g_changes.rows) DRAVEX_TRY(write_row(db, readers, table, rowid, out));
  int64_t sequence = NO_SEQUENCE;
  DRAVEX_TRY(read_sequence(db, sequence));
  out.le64(static_cast<uint64_t>(sequence));
  record = out.take();
  return SUCCESS;
}

result replay_store_changes(sqlite3* db, std::span<const std::vector<uint8_t>> records) {
  if (records.empty()) return SUCCESS;
  // A record holds each row as it ended up; foreign keys would cascade a replaced row's children away.
  int enforced = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
  result outcome = exec(db, "begin");
  if (outcome == SUCCESS) {
    outcome = apply_records(db, records);
    const result committed = exec(db, "commit");
    if (outcome == SUCCESS) outcome = committed;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, enforced, nullptr);
  return outcome;
}

}  // namespace dravex
