// An origin that replaces its file with another of the same size, during a download or between two runs of
// it: as far as its validators tell, the download ends as one version of the file, never a mix of two.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_manager/cfg_file.h"
#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr const char* NAME = "changing.bin";
constexpr uint64_t SIZE = 8_MiB;
constexpr size_t RANGES_OF_THE_OLD_FILE = 3;
constexpr size_t PIECE_SIZE = 4_KiB;  // a millisecond apart: about 4 MB/s a connection
constexpr uint64_t PROGRESS_BEFORE_THE_CHANGE = 2_MiB;

struct validators {
  const char* name;
  const char* file;  // the task's
  std::string old_fields;
  std::string new_fields;
};

const validators ORIGINS[] = {
    {"ETag and Last-Modified", "both.bin", "ETag: \"a1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
     "ETag: \"b2\"\r\nLast-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\n"},
    {"ETag only", "etag.bin", "ETag: \"a1\"\r\n", "ETag: \"b2\"\r\n"},
    {"Last-Modified only", "modified.bin", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
     "Last-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\n"},
    {"no validator", "none.bin", "", ""},
    {"an ETag of the longest length", "long.bin", "ETag: \"" + std::string(1020, 'a') + "\"\r\n",
     "ETag: \"" + std::string(1020, 'b') + "\"\r\n"},
};

// Within a run such a reply cannot tell; after a stop only the validator vouches for the bytes on disk.
const validators ORIGINS_THAT_DROP_THEIR_VALIDATOR[] = {
    {"ETag and Last-Modified, then none", "both-dropped.bin",
     "ETag: \"a1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n", ""},
    {"ETag, then none", "etag-dropped.bin", "ETag: \"a1\"\r\n", ""},
    {"Last-Modified, then none", "modified-dropped.bin", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
     ""},
    {"ETag, then Last-Modified alone", "etag-to-modified.bin", "ETag: \"a1\"\r\n",
     "Last-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\n"},
};

bool has_validator(const validators& origin) {
  return !origin.old_fields.empty();
}

// Serves the old file until it is told to change, slowly enough that several connections share it.
class changing_origin {
 public:
  explicit changing_origin(const validators& fields, size_t old_ranges = SIZE_MAX)
      : fields_{fields}, old_ranges_{old_ranges} {}

  void change() { changed_ = true; }
  [[nodiscard]] std::string url() const { return server_.url(); }
  [[nodiscard]] std::vector<scripted_request> requests() const { return server_.requests(); }

  const std::string old_file = random_bytes(SIZE, 61);
  const std::string new_file = random_bytes(SIZE, 62);

 private:
  scripted_reply answer(const scripted_request& asked) {
    if (asked.field("Range") && ++ranges_ > old_ranges_) changed_ = true;
    scripted_reply reply = changed_ ? honest_reply(asked, new_file, fields_.new_fields)
                                    : honest_reply(asked, old_file, fields_.old_fields);
    reply.piece_size = PIECE_SIZE;
    return reply;
  }

  const validators& fields_;
  const size_t old_ranges_;
  std::atomic<size_t> ranges_ = 0;
  std::atomic<bool> changed_ = false;
  scripted_server server_{[this](const scripted_request& asked) { return answer(asked); }};
};

// The 64 KiB blocks that come from each version, when the file is neither.
testing::AssertionResult is_one_version(const download_outcome& outcome, const changing_origin& origin) {
  if (!outcome.succeeded())
    return testing::AssertionFailure() << "the task ended with " << outcome.info.error_code;
  const std::string found = outcome.bytes();
  if (found == origin.old_file || found == origin.new_file) return testing::AssertionSuccess();
  size_t old_blocks = 0;
  size_t new_blocks = 0;
  for (size_t at = 0; at < found.size(); at += DATA_UNIT_SIZE) {
    const std::string_view block = std::string_view{found}.substr(at, DATA_UNIT_SIZE);
    old_blocks += block == std::string_view{origin.old_file}.substr(at, DATA_UNIT_SIZE) ? 1 : 0;
    new_blocks += block == std::string_view{origin.new_file}.substr(at, DATA_UNIT_SIZE) ? 1 : 0;
  }
  return testing::AssertionFailure() << "finished with " << old_blocks << " blocks of the old file and "
                                     << new_blocks << " of the new, in " << found.size() << " bytes";
}

// Where the origin gives no validator nothing can tell the versions apart: the download ends as it always
// has.
testing::AssertionResult ends_as_expected(const download_outcome& outcome, const changing_origin& origin,
                                          const validators& fields) {
  if (has_validator(fields)) return is_one_version(outcome, origin);
  if (!outcome.succeeded())
    return testing::AssertionFailure() << "the task ended with " << outcome.info.error_code;
  return outcome.bytes().size() == SIZE ? testing::AssertionSuccess()
                                        : testing::AssertionFailure() << outcome.bytes().size() << " bytes";
}

class FileVersion : public engine_test {
 protected:
  fast_clock clock{4};
};

TEST_F(FileVersion, ADownloadEndsAsOneVersionWhenTheFileChangesUnderIt) {
  for (const validators& fields : ORIGINS) {
    SCOPED_TRACE(fields.name);
    changing_origin origin{fields, RANGES_OF_THE_OLD_FILE};
    EXPECT_TRUE(ends_as_expected(download({.url = origin.url(), .name = fields.file}), origin, fields));
  }
}

TEST_F(FileVersion, AResumedDownloadEndsAsOneVersionWhenTheFileChangedMeanwhile) {
  std::vector<const validators*> rows;
  for (const validators& fields : ORIGINS) rows.push_back(&fields);
  for (const validators& fields : ORIGINS_THAT_DROP_THEIR_VALIDATOR) rows.push_back(&fields);
  for (const validators* const row : rows) {
    const validators& fields = *row;
    SCOPED_TRACE(fields.name);
    changing_origin origin{fields};
    const uint32_t first = start({.url = origin.url(), .name = fields.file});
    ASSERT_TRUE(wait_for_task(
        first, [](const og_task_info& info) { return info.written_size >= PROGRESS_BEFORE_THE_CHANGE; }));
    end_task(first);
    ASSERT_FALSE(recorded_units(folder.path(), fields.file).empty());

    origin.change();
    EXPECT_TRUE(ends_as_expected(download({.url = origin.url(), .name = fields.file, .resume = true}), origin,
                                 fields));
  }
}

// The same file throughout, whose ETag comes with every other reply only.
class forgetful_origin {
 public:
  explicit forgetful_origin(bool shows_first) : shows_first_{shows_first} {}

  // The next reply is the first again.
  void recount() { replies_ = 0; }
  [[nodiscard]] std::string url() const { return server_.url(); }

  const std::string file = random_bytes(SIZE, 63);

 private:
  scripted_reply answer(const scripted_request& asked) {
    const bool shows = (replies_++ % 2 == 0) == shows_first_;
    scripted_reply reply = honest_reply(asked, file, shows ? "ETag: \"a1\"\r\n" : "");
    reply.piece_size = PIECE_SIZE;
    return reply;
  }

  const bool shows_first_;
  std::atomic<size_t> replies_ = 0;
  scripted_server server_{[this](const scripted_request& asked) { return answer(asked); }};
};

// A reply without the validator may start a resumed download over once, never again and again.
TEST_F(FileVersion, ADownloadEndsWhenItsOriginShowsTheValidatorOnlyNowAndThen) {
  const struct {
    const char* name;
    bool shows_first;
    const char* whole;
    const char* resumed;
  } rows[] = {{"shown on the first reply", true, "shown.bin", "shown-resumed.bin"},
              {"not shown on the first reply", false, "hidden.bin", "hidden-resumed.bin"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    forgetful_origin origin{row.shows_first};
    EXPECT_TRUE(download({.url = origin.url(), .name = row.whole}).delivered(origin.file));

    origin.recount();
    const uint32_t first = start({.url = origin.url(), .name = row.resumed});
    ASSERT_TRUE(wait_for_task(
        first, [](const og_task_info& info) { return info.written_size >= PROGRESS_BEFORE_THE_CHANGE; }));
    end_task(first);
    origin.recount();
    EXPECT_TRUE(download({.url = origin.url(), .name = row.resumed, .resume = true}).delivered(origin.file));
  }
}

// The killed run is a child forked from a process of one thread, as a sanitizer needs it: so its origin is
// nginx, whose validators are the file's time and size, and not a server thread of this process.
class KilledFileVersion : public testing::Test {
 protected:
  // The two versions of the file lie a day apart, so that their validators differ within any second.
  void serve(const std::string& name, const std::string& content, std::chrono::hours age) {
    server.put(name, content);
    std::filesystem::last_write_time(server.path_of(name),
                                     std::filesystem::file_time_type::clock::now() - age);
  }

  temp_dir folder;
  // Once the file DROPPED_MARK is there, /slow-forgetful/ sends neither validator.
  nginx server{
      "location /slow/ { alias files/; limit_rate 1m; }"
      "location /slow-dated/ { alias files/; limit_rate 1m; etag off; }"
      "location /slow-forgetful/ {"
      "  alias files/; limit_rate 1m;"
      "  if (-f $document_root/validators-dropped) { add_header ETag ''; add_header Last-Modified ''; }"
      "}"};
  static constexpr const char* DROPPED_MARK = "validators-dropped";
};

TEST_F(KilledFileVersion, ADownloadKilledAndResumedEndsAsOneVersionWhenTheFileChangedMeanwhile) {
  const std::string old_file = random_bytes(SIZE, 61);
  const std::string new_file = random_bytes(SIZE, 62);
  const struct {
    const char* name;
    const char* location;
    const char* file;
    bool drops_validators = false;  // the new file comes without them
  } rows[] = {{"ETag and Last-Modified", "slow/", "both.bin"},
              {"Last-Modified only", "slow-dated/", "dated.bin"},
              {"ETag and Last-Modified, then none", "slow-forgetful/", "forgotten.bin", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve(row.file, old_file, std::chrono::hours{48});
    const std::string url = server.url(std::string{row.location} + row.file);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (og_init(0) != SUCCESS) ::_exit(3);
      start_download(folder.path(), {.url = url, .name = row.file});
      std::this_thread::sleep_for(std::chrono::minutes{1});
      ::_exit(4);
    }
    const bool progressed = wait_until([&] {
      return range_list_get_total_num(recorded_units(folder.path(), row.file)) * DATA_UNIT_SIZE >=
             PROGRESS_BEFORE_THE_CHANGE;
    });
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(progressed);

    serve(row.file, new_file, std::chrono::hours{24});
    if (row.drops_validators) server.put(DROPPED_MARK, "");
    ASSERT_EQ(og_init(0), SUCCESS);
    const download_outcome outcome = finish_download(
        folder.path(), start_download(folder.path(), {.url = url, .name = row.file, .resume = true}));
    og_uninit();
    EXPECT_TRUE(outcome.delivered(new_file));
  }
}

// A progress file of an earlier version of the engine keeps no validator: it is resumed as before, with the
// first reply's validator from then on.
TEST_F(FileVersion, AProgressFileWithoutAValidatorStillResumes) {
  changing_origin origin{ORIGINS[0]};
  const uint32_t first = start({.url = origin.url(), .name = NAME});
  ASSERT_TRUE(wait_for_task(
      first, [](const og_task_info& info) { return info.written_size >= PROGRESS_BEFORE_THE_CHANGE; }));
  end_task(first);
  const std::string cfg_path = folder / (std::string{NAME} + ".tud.cfg");
  std::optional<cfg_record> record = read_cfg_file(cfg_path);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->validator);
  record->validator.reset();
  const std::vector<uint8_t> old_form = encode_cfg(*record);
  write_file(cfg_path, std::string{old_form.begin(), old_form.end()});

  const size_t resumed_from = origin.requests().size();
  const download_outcome outcome = download({.url = origin.url(), .name = NAME, .resume = true});
  EXPECT_TRUE(outcome.delivered(origin.old_file));
  const std::vector<scripted_request> requests = origin.requests();
  ASSERT_GT(requests.size(), resumed_from);
  for (size_t index = resumed_from; index < requests.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(requests[index].field("Range")) << "the whole file again";
    const auto unit = static_cast<uint32_t>(requests[index].range_start() / DATA_UNIT_SIZE);
    EXPECT_FALSE(range_list_is_include(record->written, {unit, 1})) << "unit " << unit << " again";
  }
}

}  // namespace
}  // namespace dravex::test
