// The encrypted task store file, its working copy, its saves and its recovery.
#include "manager/task_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "manager/manager_loop.h"
#include "manager/query_lane.h"
#include "manager/store_changes.h"
#include "manager/store_journal.h"
#include "manager/store_writer.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

constexpr std::array<const char*, static_cast<size_t>(store_sql::COUNT)> SQL_TEXTS = {
#define DRAVEX_STORE_SQL(name, text) text,
#include "manager/store_sql.def"
#undef DRAVEX_STORE_SQL
};

// Stored files were made with these texts, and new files are made with them too, "interger" included.
constexpr const char* SCHEMA_CHAIN[] = {
    "create table if not exists task_info(task_id integer primary key autoincrement,is_vod boolean not null "
    "default false,is_remote boolean not null default false,type integer not null,state integer not null,"
    "is_deleted boolean not null default false,have_name boolean not null default true,check_data boolean "
    "not "
    "null default true,have_tcid boolean not null default false,have_ref_url boolean not null default false,"
    "have_user_data boolean not null default false,full_info boolean not null default false,correct_filename "
    "boolean not null default false,file_size integer,download_data_size integer,eigenvalue blob,need_dl_num "
    "integer,seed_path_len integer,file_name_len integer,file_path_len integer,user_data_len integer,"
    "total_file_num integer,file_name_eigenvalue integer,start_time datetime,finish_time "
    "datetime,deleted_time "
    "datetime,fail_code interger);",
    "create table if not exists task_info_ext(task_id integer primary key,url text,ref_url text,file_name "
    "text,file_path text,tcid blob,user_data blob,seed_path text,foreign key (task_id) references "
    "task_info(task_id)on delete cascade on update restrict deferrable initially deferred);",
};
constexpr const char* GCID_PROBE = "select gcid from task_info_ext";
constexpr const char* GCID_MIGRATION = "alter table task_info_ext add column gcid blob";
constexpr const char* SCHEMA_TAIL[] = {
    "create table if not exists running_task(task_ids blob)",
    "create table if not exists dling_order_list(task_ids blob)",
    "create table if not exists bt_sub_info(task_id integer,file_index integer not null,status integer not "
    "null,file_size integer,download_data_size integer,fail_code integer,primary key (task_id, file_index),"
    "foreign key (task_id) references task_info(task_id)on delete cascade on update restrict deferrable "
    "initially deferred);",
    "create index if not exists task_id on bt_sub_info (task_id)",
    "create table if not exists pickcode_task_info(task_id integer,file_index integer,pickcode "
    "text,file_path "
    "text,file_size integer,status integer,error_code integer default 0,file_name text,primary key (task_id, "
    "file_index));",
};
constexpr const char* PICKCODE_MIGRATIONS[] = {
    "alter table 'pickcode_task_info' add 'error_code' integer default 0;",
    "alter table 'pickcode_task_info' add 'file_name' text;",
};

// A whole write costs the list's size; it waits until the journal holds about half as much, so that it
// costs each change no more than its record, however long the list.
constexpr uint64_t JOURNAL_WHOLE_WRITE_MIN = 1U << 20;

constexpr int WORKING_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;

struct store_state {
  sqlite3* db = nullptr;
  std::array<sqlite3_stmt*, SQL_TEXTS.size()> statements{};
  std::string directory;
  std::string key;
  uint32_t backup_calls = 0;  // kept over restarts of the manager, as the thinning of backups expects
  // The file header's user version counts the whole writes; the journal names the one that it follows.
  uint32_t generation = 0;  // of the store's file on disk
  // Where commits go: it follows `generation`, or the one after it once a write from a snapshot has begun.
  store_journal journal;
  std::string journal_at;
  bool write_under_way = false;  // a snapshot is with the writer
  bool write_again = false;      // a whole write was asked for while one was under way
  uint64_t file_size = 0;        // of the store's file at its last whole write
  bool recovered = false;        // the start loaded a backup, or nothing, in place of an unreadable file
} g_store;

// The outcome of the writer's last write of the store's file, until the manager's thread takes it.
struct finished_write {
  std::mutex lock;
  std::optional<int> code;
} g_finished;

std::string store_path() {
  return g_store.directory + "/" + std::string{STORE_FILE_NAME};
}

std::string journal_path() {
  return g_store.directory + "/" + std::string{STORE_JOURNAL_NAME};
}

std::string next_journal_path() {
  return g_store.directory + "/" + std::string{STORE_NEXT_JOURNAL_NAME};
}

// The journal path that commits do not go to.
std::string spare_journal_path() {
  return g_store.journal_at == journal_path() ? next_journal_path() : journal_path();
}

void finalize_statements() {
  std::fputs("\nstart finialize all sql statement\n", stderr);
  for (sqlite3_stmt*& statement : g_store.statements) {
    if (statement == nullptr) continue;
    if (const int code = sqlite3_finalize(statement); code != SQLITE_OK)
      std::fprintf(stderr, "\nfinialize %s error:%d, msg:%s\n", sqlite3_sql(statement), code,
                   sqlite3_errmsg(g_store.db));
    statement = nullptr;
  }
}

int prepare_statements() {
  std::fputs("\nstart prepare all sql statement\n", stderr);
  for (size_t i = 0; i < SQL_TEXTS.size(); ++i) {
    if (const int code = sqlite3_prepare_v2(g_store.db, SQL_TEXTS[i], -1, &g_store.statements[i], nullptr);
        code != SQLITE_OK) {
      std::fprintf(stderr, "\nprepare %s error:%d, msg:%s\n", SQL_TEXTS[i], code, sqlite3_errmsg(g_store.db));
      return code;
    }
  }
  return SQLITE_OK;
}

int busy_handler(void* /*context*/, int retries) {
  std::fprintf(stderr, "\naccess task store file retry number:%d, msg:%s\n", retries,
               sqlite3_errmsg(g_store.db));
  if (retries >= 4) return 0;
  ka_sleep(std::chrono::milliseconds{2 << retries});
  return 1;
}

struct connection_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using connection = std::unique_ptr<sqlite3, connection_closer>;

int exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A check that reports anything but one "ok" found damage, which SQLite itself may not notice.
int check_integrity(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (const int code = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &raw, nullptr); code != SQLITE_OK)
    return code;
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement{raw, sqlite3_finalize};
  int rows = 0;
  bool ok = false;
  int code = SQLITE_ROW;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    ok = ++rows == 1 && text != nullptr && std::string_view{text} == "ok";
  }
  if (code != SQLITE_DONE) return code;
  return ok && rows == 1 ? SQLITE_OK : SQLITE_CORRUPT;
}

int open_empty(connection& working) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(":memory:", &raw, WORKING_FLAGS, nullptr);
  working.reset(raw);
  return code;
}

// Copies the file's content into a new working database.
int load_file(const std::string& path, connection& working) {
  int code = open_empty(working);
  if (code != SQLITE_OK) return code;
  sqlite3* raw = nullptr;
  if (!ka_file_exist(path)) return SQLITE_OK;

  code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  const connection file{raw};
  if (code != SQLITE_OK) return code;
  if ((code = sqlite3_key(raw, g_store.key.data(), static_cast<int>(g_store.key.size()))) != SQLITE_OK)
    return code;
  // A wrong key shows here, as a file that is no database.
  if ((code = exec(raw, "select count(*) from sqlite_master")) != SQLITE_OK) return code;
  if ((code = check_integrity(raw)) != SQLITE_OK) return code;

  sqlite3_int64 size = 0;
  unsigned char* image = sqlite3_serialize(raw, "main", &size, 0);
  if (image == nullptr) return size == 0 ? SQLITE_OK : SQLITE_NOMEM;
  return sqlite3_deserialize(working.get(), "main", image, size, size,
                             SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
}

// A URI path keeps only unreserved bytes and '/' as they are.
std::string uri_escape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += c;
    } else {
      constexpr std::string_view DIGITS = "0123456789ABCDEF";
      escaped += {'%', DIGITS[byte >> 4], DIGITS[byte & 15]};
    }
  }
  return escaped;
}

struct image_freer {
  void operator()(unsigned char* bytes) const { sqlite3_free(bytes); }
};

// A copy of a database's pages, as sqlite3_serialize makes it.
struct store_image {
  std::unique_ptr<unsigned char, image_freer> bytes;
  sqlite3_int64 size = 0;
};

// What the writer needs to make an encrypted file from a snapshot, on whatever thread.
struct image_write {
  store_image image;
  uint32_t generation = 0;
  std::string directory;
  std::string key;
  std::string path;
};

// A memory copy of the working database: it is what makes a whole write cheap for the manager's thread.
std::optional<store_image> take_image() {
  store_image image;
  image.bytes.reset(sqlite3_serialize(g_store.db, "main", &image.size, 0));
  if (image.bytes == nullptr) return std::nullopt;
  return image;
}

image_write whole_write_of(store_image image, uint32_t generation, std::string path) {
  return {.image = std::move(image),
          .generation = generation,
          .directory = g_store.directory,
          .key = g_store.key,
          .path = std::move(path)};
}

// Makes the snapshot into the encrypted file at `path` through the side file: kept 0600, for it holds
// cookies. Touches nothing of the store's state, so that the writer can run it.
int write_image(image_write& job) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(":memory:", &raw, WORKING_FLAGS, nullptr);
  const connection copy{raw};
  if (code != SQLITE_OK) return code;
  code = sqlite3_deserialize(raw, "main", job.image.bytes.release(), job.image.size, job.image.size,
                             SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (code != SQLITE_OK) return code;
  // The file takes this connection's setting. The write syncs the file itself before it replaces the old
  // one, so syncs inside the copy would only double its cost.
  const std::string stamp =
      "PRAGMA synchronous=OFF;PRAGMA user_version=" + std::to_string(static_cast<int32_t>(job.generation));
  if ((code = exec(raw, stamp.c_str())) != SQLITE_OK) return code;

  const std::string side = job.directory + "/" + std::string{STORE_SIDE_FILE_NAME};
  ignore_result(ka_delete_file(side));
  {
    const int fd = ::open(side.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return SQLITE_CANTOPEN;
    ::close(fd);
  }
  {
    sqlite3_stmt* vacuum = nullptr;
    code = sqlite3_prepare_v2(raw, "VACUUM INTO ?", -1, &vacuum, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement{vacuum, sqlite3_finalize};
    if (code == SQLITE_OK) {
      const std::string uri = "file:" + uri_escape(side) + "?cipher=aes128cbc&key=" + uri_escape(job.key);
      sqlite3_bind_text(vacuum, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
      code = sqlite3_step(vacuum);
      code = code == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(raw);
    }
  }
  if (code == SQLITE_OK) {
    file_handle file;
    if (ka_open_ex(side, open_mode::READ_WRITE, file) != SUCCESS || ka_sync_file(file.get()) != SUCCESS)
      code = SQLITE_IOERR;
  }
  if (code == SQLITE_OK && ka_rename_over(side, job.path) != SUCCESS) code = SQLITE_IOERR;
  if (code != SQLITE_OK) {
    ignore_result(ka_delete_file(side));
    return code;
  }
  return ka_sync_parent_dir(job.path) == SUCCESS ? SQLITE_OK : SQLITE_IOERR;
}

// The files put aside together share one stamp, and keep their own names after it.
std::string aside_path(uint32_t stamp, std::string_view suffix) {
  return g_store.directory + "/" + std::string{STORE_ASIDE_PREFIX} + std::to_string(stamp) +
         std::string{suffix};
}

// Never over a file that is there.
bool put_aside(const std::string& path, uint32_t stamp, std::string_view suffix) {
  if (ka_rename_file(path, aside_path(stamp, suffix)) != SUCCESS) return false;
  ignore_result(ka_sync_parent_dir(path));
  return true;
}

// The unreadable store keeps its place too, until a readable one is written over it: a start that fails or
// dies before then finds it again, and recovers again, rather than an empty list.
bool keep_aside(const std::string& path, uint32_t stamp) {
  if (::link(path.c_str(), aside_path(stamp, "").c_str()) != 0) return put_aside(path, stamp, "");
  ignore_result(ka_sync_parent_dir(path));
  return true;
}

int64_t pragma_value(sqlite3* db, const char* pragma) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) != SQLITE_OK) return 0;
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement{raw, sqlite3_finalize};
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
}

uint32_t stored_generation(sqlite3* db) {
  return static_cast<uint32_t>(pragma_value(db, "PRAGMA user_version"));
}

// The journals of a store file that goes aside go with it, unless they follow the backup that takes its
// place: replayed over another file, their rows would give tasks without their texts, and bring back tasks
// that were destroyed. A backup names the generation of the file that it copied, whose journal holds the
// commits since that file, the backup's among them; without that journal, a newer file took in what it held
// and the backup lacks some of it. The journals go first, so that a crash on the way never leaves them
// beside the wrong file.
bool put_journals_aside(uint32_t stamp, std::optional<uint32_t> backup_generation) {
  struct journal_file {
    std::string path;
    std::string_view suffix;
    std::optional<uint32_t> generation;
  };
  const std::array<journal_file, 2> journals = {
      journal_file{journal_path(), ".journal", store_journal::generation_of(journal_path(), g_store.key)},
      journal_file{next_journal_path(), ".journal.next",
                   store_journal::generation_of(next_journal_path(), g_store.key)}};
  const bool followed = backup_generation && std::ranges::any_of(journals, [&](const journal_file& each) {
                          return each.generation == backup_generation;
                        });
  for (const journal_file& each : journals) {
    if (!store_journal::holds_records(each.path)) continue;
    if (followed && (each.generation == *backup_generation || each.generation == *backup_generation + 1))
      continue;
    if (!put_aside(each.path, stamp, each.suffix)) return false;
  }
  return true;
}

bool is_unreadable(int code) {
  return (code & 0xFF) == SQLITE_NOTADB || (code & 0xFF) == SQLITE_CORRUPT;
}

uint64_t file_size_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Whether the store's file has been written whole: a backup was copied from it, or a journal beside it
// follows one of its whole writes rather than a first start's empty store.
bool store_was_written(const std::string& backup) {
  return ka_file_exist(backup) ||
         std::ranges::any_of(std::array{journal_path(), next_journal_path()}, [](const std::string& path) {
           return store_journal::generation_of(path, g_store.key).value_or(0) > 0;
         });
}

// Loads a file that a whole write made. Every whole write holds pages, so one that holds none has lost its
// list: it is damaged when it has bytes all the same, or when `empty_is_damage`. A store's file of no bytes
// that was never written whole is the one that an older version made at its first start, and holds nothing.
int load_written_file(const std::string& path, bool empty_is_damage, connection& working) {
  const int code = load_file(path, working);
  if (code != SQLITE_OK || !ka_file_exist(path) || pragma_value(working.get(), "PRAGMA page_count") > 0)
    return code;
  return file_size_of(path) > 0 || empty_is_damage ? SQLITE_NOTADB : SQLITE_OK;
}

int load_with_recovery(connection& working) {
  const std::string path = store_path();
  const std::string backup = path + std::string{STORE_BACKUP_SUFFIX};
  const int unreadable = load_written_file(path, store_was_written(backup), working);
  if (unreadable == SQLITE_OK || !is_unreadable(unreadable)) return unreadable;
  const uint32_t stamp = ka_time_ms();
  const bool has_backup = ka_file_exist(backup);
  const int code = load_written_file(backup, true, working);
  const bool from_backup = has_backup && code == SQLITE_OK;
  // The backup names the generation of the file that it copied, whose journals replay over it too.
  if (!put_journals_aside(stamp,
                          from_backup ? std::optional{stored_generation(working.get())} : std::nullopt))
    return SQLITE_CANTOPEN;
  // Nothing is deleted: the unreadable file stays beside the store for whoever wants to look at it.
  if (!keep_aside(path, stamp)) return SQLITE_CANTOPEN;
  std::fprintf(stderr, "\ntask store unreadable, error:%d, put aside as %s\n", unreadable,
               aside_path(stamp, "").c_str());
  // What replaces it reaches the file before the start answers, for the next start would not find it.
  g_store.recovered = true;
  if (from_backup) {
    std::fprintf(stderr, "\ntask store loaded from %s\n", backup.c_str());
    return SQLITE_OK;
  }
  if (is_unreadable(code) && put_aside(backup, stamp, STORE_BACKUP_SUFFIX))
    std::fprintf(stderr, "\ntask store backup unreadable, error:%d, put aside as %s\n", code,
                 aside_path(stamp, STORE_BACKUP_SUFFIX).c_str());
  std::fputs("\ntask store starts empty\n", stderr);
  return open_empty(working);
}

// Older stores may lack columns, and may hold their one-row tables under another rowid.
void run_schema() {
  for (const char* sql : SCHEMA_CHAIN)
    if (exec(g_store.db, sql) != SQLITE_OK) return;
  if (const int probe = exec(g_store.db, GCID_PROBE); probe == SQLITE_ERROR) {
    if (exec(g_store.db, GCID_MIGRATION) != SQLITE_OK) return;
  } else if (probe != SQLITE_OK) {
    return;
  }
  for (const char* sql : SCHEMA_TAIL)
    if (exec(g_store.db, sql) != SQLITE_OK) return;
  for (const char* sql : PICKCODE_MIGRATIONS)
    ignore_result(result{static_cast<uint32_t>(exec(g_store.db, sql))});
  for (const char* table : {"running_task", "dling_order_list"}) {
    const std::string fix = std::string{"update "} + table +
                            " set rowid=1 where rowid=(select min(rowid) from " + table +
                            ") and not exists (select 1 from " + table + " where rowid=1)";
    ignore_result(result{static_cast<uint32_t>(exec(g_store.db, fix.c_str()))});
  }
}

uint64_t store_file_size() {
  return file_size_of(store_path());
}

// The journal at its own name, and no other beside it. Either name is read at the start, so a failure
// here costs nothing.
void settle_journal_name() {
  const std::string spare = spare_journal_path();
  if (g_store.journal_at == journal_path()) {
    if (ka_file_exist(spare)) ignore_result(ka_delete_file(spare));
  } else if (ka_rename_over(g_store.journal_at, journal_path()) == SUCCESS) {
    g_store.journal_at = journal_path();
    ignore_result(ka_sync_parent_dir(g_store.journal_at));
  }
}

// The store's file of `generation` is in place and holds all that the journal held until now.
void took_in_journal(uint32_t generation) {
  g_store.generation = generation;
  g_store.file_size = store_file_size();
  // A journal that cannot be emptied takes no more records: commits write the whole store instead.
  ignore_result(g_store.journal.reset(generation));
  settle_journal_name();
}

void take_finished_write(int code) {
  g_store.write_under_way = false;
  if (code == SQLITE_OK) {
    // The commits since the snapshot are in the journal that follows the new file.
    g_store.generation = g_store.journal.generation();
    g_store.file_size = store_file_size();
    settle_journal_name();
  } else {
    // The old file and its journal are still in place, and the second journal follows them: the next start
    // replays both. Commits go on to the second one, and the next whole write tries the same generation.
    std::fprintf(stderr, "\ntask store whole write failed:%d\n", code);
    store_changes_snapshot_lost();
  }
}

// On the manager's thread: what the writer has finished, if anything.
void collect_finished_write() {
  if (!g_store.write_under_way) return;
  std::optional<int> code;
  {
    const std::scoped_lock held{g_finished.lock};
    code = std::exchange(g_finished.code, std::nullopt);
  }
  if (!code) return;
  take_finished_write(*code);
  if (std::exchange(g_store.write_again, false)) ignore_result(dt_start_store_write());
}

void wait_for_writer() {
  store_writer_wait();
  collect_finished_write();
}

// The writer's end of a whole write: the manager's thread takes the outcome at its next store call, or
// sooner when its loop runs.
void finish_write(int code) {
  {
    const std::scoped_lock held{g_finished.lock};
    g_finished.code = code;
  }
  ignore_result(try_post_message_from_other_thread(manager_loop(), [] {
    if (g_store.db != nullptr) collect_finished_write();
  }));
}

// The record goes to disk on the syncer while the manager's thread waits, answering the host's queries and
// nothing else: the journal is still used by one thread at a time, and no change lands between a commit and
// the answers of the calls that wait for it. A thread that would answer no query meanwhile syncs itself.
result append_answering_queries(std::span<const uint8_t> record) {
  if (!zo_is_query_lane_open()) return g_store.journal.append(record);
  query_lane_wait appended;
  store_syncer_post([&] { appended.give(g_store.journal.append(record)); });
  return appended.wait();
}

// The working copy to the store's file at once, on this thread; then the file holds all that the journal
// held.
int write_whole_now() {
  wait_for_writer();
  const uint32_t next = std::max(g_store.generation, g_store.journal.generation()) + 1;
  std::optional<store_image> image = take_image();
  if (!image) return SQLITE_NOMEM;
  image_write job = whole_write_of(std::move(*image), next, store_path());
  if (const int code = write_image(job); code != SQLITE_OK) return code;
  store_written_whole();
  took_in_journal(next);
  return SQLITE_OK;
}

// The journal to go on with at the start: the one that follows the file, or the one that follows a write
// of it that was under way. Answers the records of both, in order.
std::vector<std::vector<uint8_t>> find_journals(uint32_t& latest) {
  std::vector<std::vector<uint8_t>> records;
  latest = g_store.generation;
  g_store.journal_at = journal_path();
  for (const uint32_t generation : {g_store.generation, g_store.generation + 1}) {
    for (const std::string& path : {journal_path(), next_journal_path()}) {
      if (!store_journal::read(path, g_store.key, generation, records)) continue;
      latest = generation;
      g_store.journal_at = path;
      break;
    }
  }
  return records;
}

// Replays what was committed since the file was last written whole, then writes it whole once, so that
// the journal starts empty. Without a journal every commit writes the whole store. The records that were
// read are in the working copy before anything is answered, and a start that can keep them neither in the
// journal nor in the file fails: commits that wrote the file whole without them would drop them.
int open_journal() {
  g_store.generation = stored_generation(g_store.db);
  g_store.file_size = store_file_size();
  uint32_t latest = 0;
  std::vector<std::vector<uint8_t>> records = find_journals(latest);
  const result replayed = replay_store_changes(g_store.db, records);
  if (replayed != SUCCESS)
    std::fprintf(stderr, "\ntask store journal: a record of %zu does not apply, error:%u\n", records.size(),
                 static_cast<uint32_t>(replayed));
  std::vector<std::vector<uint8_t>> reread;
  const bool opened = g_store.journal.open(g_store.journal_at, g_store.key, latest, reread) == SUCCESS;
  if (!opened) std::fputs("\ntask store journal unusable, every commit writes the store\n", stderr);
  if (records.empty() && !g_store.recovered) {
    if (opened) settle_journal_name();
    return SQLITE_OK;
  }
  const int written = write_whole_now();
  if (written != SQLITE_OK && (!opened || g_store.recovered)) {
    std::fprintf(stderr, "\ntask store journal cannot be kept, error:%d\n", written);
    return written;
  }
  // Records appended behind one that does not apply would never be replayed.
  if (written != SQLITE_OK && replayed != SUCCESS) g_store.journal.refuse_appends();
  return SQLITE_OK;
}

}  // namespace

result store_code(int sqlite_result) {
  return sqlite_result == SQLITE_OK
             ? SUCCESS
             : static_cast<result>(STORE_ERR_BASE + static_cast<uint32_t>(sqlite_result));
}

store_statement::store_statement(store_sql which)
    : statement_{g_store.statements.at(static_cast<size_t>(which))} {
  if (statement_ == nullptr) bind_result_ = store_code(SQLITE_MISUSE);
  if (statement_ != nullptr) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
}

store_statement::~store_statement() {
  if (statement_ != nullptr) sqlite3_reset(statement_);
}

store_statement& store_statement::bind(int64_t value) {
  if (statement_ != nullptr && bind_result_ == SUCCESS)
    bind_result_ = store_code(sqlite3_bind_int64(statement_, next_, value));
  ++next_;
  return *this;
}

store_statement& store_statement::bind_flag(bool value) {
  return bind(value ? -1 : 0);
}

store_statement& store_statement::bind_text(std::string_view text) {
  if (statement_ != nullptr && bind_result_ == SUCCESS)
    bind_result_ = store_code(
        sqlite3_bind_text(statement_, next_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  ++next_;
  return *this;
}

store_statement& store_statement::bind_blob(std::span<const uint8_t> bytes) {
  if (statement_ != nullptr && bind_result_ == SUCCESS)
    bind_result_ = store_code(
        sqlite3_bind_blob(statement_, next_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  ++next_;
  return *this;
}

result store_statement::step(bool& row) {
  row = false;
  DRAVEX_TRY(bind_result_);
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) row = true;
  if (code == SQLITE_ROW || code == SQLITE_DONE) return SUCCESS;
  if (code == SQLITE_BUSY || code == SQLITE_IOERR_BLOCKED) {
    std::fprintf(stderr, "\nsqlite error:%d, try to reset all statement\n", code);
    sqlite3_reset(statement_);
    statement_ = nullptr;
    finalize_statements();
    ignore_result(store_code(prepare_statements()));
  } else {
    std::fprintf(stderr, "\nsqlite fatal error:%d, return...\n", code);
  }
  return store_code(code);
}

result store_statement::run() {
  bool row = false;
  return step(row);
}

int store_statement::changes() const {
  return sqlite3_changes(g_store.db);
}

int store_statement::parameter_count() const {
  return statement_ != nullptr ? sqlite3_bind_parameter_count(statement_) : 0;
}

std::string_view store_statement::parameter_name(int parameter) const {
  const char* name = sqlite3_bind_parameter_name(statement_, parameter);
  if (name == nullptr) return {};
  const std::string_view text{name};
  return text.substr(std::min<size_t>(1, text.size()));
}

int store_statement::column_count() const {
  return statement_ != nullptr ? sqlite3_column_count(statement_) : 0;
}

std::string_view store_statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name != nullptr ? std::string_view{name} : std::string_view{};
}

int64_t store_statement::column_int(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool store_statement::column_flag(int column) const {
  return (column_int(column) & 1) != 0;
}

std::string store_statement::column_text(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  return bytes == nullptr ? std::string{}
                          : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

bool store_statement::column_is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

result dt_create_task_file(std::string_view directory, std::string_view key) {
  if (g_store.db != nullptr) return ALREADY_OG_INIT;
  g_store.directory = directory;
  g_store.key = key;
  g_store.recovered = false;
  connection working;
  const int code = load_with_recovery(working);
  if (code != SQLITE_OK) {
    std::fprintf(stderr, "\nsqlite fatal error:%d, return...\n", code);
    return store_code(code);
  }
  g_store.db = working.release();
  sqlite3_db_config(g_store.db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  sqlite3_busy_handler(g_store.db, busy_handler, nullptr);
  sqlite3_extended_result_codes(g_store.db, 1);
  run_schema();
  if (const int journal = open_journal(); journal != SQLITE_OK) {
    dt_abandon_task_file();
    return store_code(journal);
  }
  watch_store_changes(g_store.db);
  if (const int prepared = prepare_statements(); prepared != SQLITE_OK) {
    dt_abandon_task_file();
    return store_code(prepared);
  }
  return SUCCESS;
}

result dt_close_task_file(bool save) {
  if (!save || g_store.db == nullptr) return SUCCESS;
  finalize_statements();
  wait_for_writer();
  // A file that holds it all, or no file for a store that never changed, stays as it is.
  if (const int code = store_changed_since_whole_write() ? write_whole_now() : SQLITE_OK; code != SQLITE_OK) {
    ignore_result(store_code(prepare_statements()));
    return store_code(code);
  }
  store_writer_stop();
  store_syncer_stop();
  g_store.journal.close();
  g_store.write_again = false;
  stop_watching_store_changes(g_store.db);
  const int code = sqlite3_close_v2(g_store.db);
  g_store.db = nullptr;
  return store_code(code);
}

bool dt_is_task_file_open() {
  return g_store.db != nullptr;
}

void dt_abandon_task_file() {
  finalize_statements();
  // A write under way ends as it would have; what it did afterwards on the manager's thread is not done.
  store_writer_stop();
  store_syncer_stop();
  g_finished.code.reset();
  g_store.write_under_way = false;
  g_store.write_again = false;
  g_store.journal.close();
  stop_watching_store_changes(g_store.db);
  sqlite3_close_v2(g_store.db);
  g_store.db = nullptr;
}

result dt_replace_task_file() {
  const std::string directory = g_store.directory;
  const std::string key = g_store.key;
  dt_abandon_task_file();
  const uint32_t stamp = ka_time_ms();
  // Their records follow the file put aside, not the empty store.
  if (!put_journals_aside(stamp, std::nullopt) ||
      (ka_file_exist(store_path()) && !put_aside(store_path(), stamp, "")))
    return store_code(SQLITE_CANTOPEN);
  for (const std::string& path : {journal_path(), next_journal_path()})
    if (ka_file_exist(path)) ignore_result(ka_delete_file(path));
  return dt_create_task_file(directory, key);
}

result dt_force_save_db() {
  if (g_store.db == nullptr) return store_code(SQLITE_MISUSE);
  return store_code(write_whole_now());
}

result dt_start_store_write() {
  if (g_store.db == nullptr) return store_code(SQLITE_MISUSE);
  collect_finished_write();
  if (g_store.write_under_way) {
    g_store.write_again = true;
    return SUCCESS;
  }
  if (!g_store.journal.usable() || store_changes_need_whole_write()) return store_code(write_whole_now());
  if (g_store.journal.generation() == g_store.generation) {
    // Commits made from now on follow the new file, in a journal of their own; until that file is in
    // place, a start replays them after those of the old journal.
    store_journal next;
    if (next.create(spare_journal_path(), g_store.key, g_store.generation + 1) != SUCCESS)
      return store_code(SQLITE_IOERR);
    g_store.journal.swap(next);
    g_store.journal_at = spare_journal_path();
    store_changes_journal_started();
  }
  // Else a write from a snapshot failed, and its journal goes on: its records replay over this file too.
  std::optional<store_image> image = take_image();
  if (!image) return store_code(SQLITE_NOMEM);
  store_changes_snapshot_taken();
  g_store.write_under_way = true;
  auto job = std::make_shared<image_write>(
      whole_write_of(std::move(*image), g_store.journal.generation(), store_path()));
  store_writer_post([job] { finish_write(write_image(*job)); });
  return SUCCESS;
}

void dt_wait_store_write() {
  if (g_store.db != nullptr) wait_for_writer();
}

result dt_sync_store() {
  {
    // The cadence's changes are ones that the host could already see or has been told of.
    const query_lane_open answering;
    DRAVEX_TRY(dt_commit_store_changes());
  }
  collect_finished_write();
  if (g_store.journal.size() <= std::max(JOURNAL_WHOLE_WRITE_MIN, g_store.file_size / 2)) return SUCCESS;
  return dt_start_store_write();
}

bool dt_is_store_written_whole() {
  return g_store.db != nullptr && !store_changed_since_whole_write();
}

result dt_commit_store_changes() {
  if (g_store.db == nullptr) return store_code(SQLITE_MISUSE);
  collect_finished_write();
  if (!store_has_changes()) return SUCCESS;
  if (!g_store.journal.usable() || store_changes_need_whole_write()) return store_code(write_whole_now());
  std::vector<uint8_t> record;
  DRAVEX_TRY(encode_store_changes(g_store.db, record));
  if (append_answering_queries(record) != SUCCESS) return store_code(SQLITE_IOERR);
  store_changes_appended();
  return SUCCESS;
}

namespace {

// Of six or more copies that share the store's name, the oldest by name goes.
void thin_out_copies(const std::string& directory) {
  uint32_t count = 0;
  std::vector<directory_entry> entries;
  if (ka_get_sub_files(directory, entries, count) != SUCCESS) return;
  entries.resize(count);
  if (ka_get_sub_files(directory, entries, count) != SUCCESS) return;
  std::vector<std::string> copies;
  for (uint32_t i = 0; i < count && copies.size() < 6; ++i) {
    const std::string_view name{entries[i].name.data()};
    if ((entries[i].attributes & ENTRY_IS_DIRECTORY) == 0 && name.size() > STORE_FILE_NAME.size() &&
        name.starts_with(STORE_FILE_NAME))
      copies.emplace_back(name);
  }
  if (copies.size() == 6) ignore_result(ka_delete_file(directory + "/" + *std::ranges::min_element(copies)));
}

}  // namespace

result dt_backup_file() {
  if (g_store.db == nullptr || g_store.backup_calls++ < BACKUP_EVERY - 1) return SUCCESS;
  g_store.backup_calls = 0;
  std::optional<store_image> image = take_image();
  if (!image) return SUCCESS;
  // The copy names the file's generation, so that a start which falls back on it replays the journals that
  // follow that file.
  auto job = std::make_shared<image_write>(
      whole_write_of(std::move(*image), g_store.generation, store_path() + std::string{STORE_BACKUP_SUFFIX}));
  store_writer_post([job] {
    thin_out_copies(job->directory);
    ignore_result(store_code(write_image(*job)));
  });
  return SUCCESS;
}

result dt_begin_transaction() {
  return store_statement{store_sql::BEGIN_TRANSACTION}.run();
}

result dt_end_transaction() {
  return store_statement{store_sql::END_TRANSACTION}.run();
}

result dt_get_total_task_num_from_file(uint32_t& next_id) {
  store_statement statement{store_sql::GET_TOTAL_TASK_NUM};
  bool row = false;
  DRAVEX_TRY(statement.step(row));
  next_id = row ? static_cast<uint32_t>(statement.column_int(0)) : 0;
  return SUCCESS;
}

std::string dt_get_task_store_file_path() {
  return store_path();
}

sqlite3* store_database() {
  return g_store.db;
}

}  // namespace dravex
