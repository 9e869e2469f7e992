#include "core/data_manager/file_name.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/data_manager/download_fixture.h"
#include "core/data_manager/file_info.h"
#include "platform/bytes.h"
#include "platform/os/path.h"
#include "support/waiting.h"

namespace dravex {
namespace {

TEST(FileName, PrefersTheUserNameThenTheServerNameThenTheUrl) {
  const std::vector<std::pair<name_sources, std::string>> cases = {
      {{.user_name = "movie[_t1702000000_].avi"}, "movie[_t1702000000_].avi"},
      {{.server_name = "report.pdf", .now_ms = 123456}, "report[_t123456_].pdf"},
      {{.origin_url = "http://example.test/dir/page", .suffix = "html", .now_ms = 7}, "page[_t7_].html"},
      {{.origin_url = "http://example.test/dir/page", .suffix = ".html", .now_ms = 7}, "page[_t7_].html"},
      // A name without a known suffix takes the hub's, and keeps it.
      {{.user_name = "notes", .suffix = "txt"}, "notes.txt"},
      {{.user_name = std::string(500, 'a') + ".mp3"}, std::string(498, 'a')},
      // The server's name gives a wish its suffix, and leaves one alone that has it.
      {{.user_name = "video", .server_name = "video.mp4"}, "video.mp4"},
      {{.user_name = "large.bin(p2)", .server_name = "large.bin"}, "large.bin(p2)"},
      {{.user_name = "large.bin(p2)", .server_name = "large.bin", .suffix = "bin"}, "large.bin(p2)"},
  };
  for (const auto& [sources, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(choose_file_name(sources), expected);
  }
  EXPECT_FALSE(choose_file_name({}));
}

TEST(FileName, NeverLeadsOutOfTheDirectory) {
  const std::vector<name_sources> hostile = {
      {.user_name = "notes", .suffix = "x/../../y"},
      {.server_name = "../../etc/passwd"},
      {.server_name = "..\\..\\x.exe"},
      {.user_name = "a", .server_name = "sub/evil.exe", .suffix = ""},
      {.origin_url = "http://example.test/%2e%2e%2fescape", .suffix = "a/b"},
  };
  for (const name_sources& sources : hostile) {
    const std::optional<std::string> name = choose_file_name(sources);
    if (!name) continue;
    SCOPED_TRACE(*name);
    EXPECT_TRUE(ka_is_file_name_valid(*name));
    EXPECT_NE(*name, "..");
    EXPECT_EQ(name->find('/'), std::string::npos);
  }
}

TEST(FileName, NumbersANameThatIsTaken) {
  const std::set<std::string> taken = {"report.pdf", "report(1).pdf", "archive"};
  const auto is_taken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(number_file_name("report.pdf", is_taken), "report(2).pdf");
  EXPECT_EQ(number_file_name("archive", is_taken), "archive(1)");
  EXPECT_EQ(number_file_name("free.bin", is_taken), "free.bin");
}

TEST(FileName, KnowsTheSuffixesOfExcellentNames) {
  EXPECT_TRUE(is_valid_suffix(".MP3"));
  EXPECT_FALSE(is_valid_suffix("mp3x"));
  EXPECT_TRUE(is_valid_suffix("."));
  EXPECT_FALSE(is_valid_suffix(""));
  EXPECT_TRUE(is_excellent_filename("a.b(12345678)"));
  EXPECT_FALSE(is_excellent_filename("ab(12345678)"));
  EXPECT_TRUE(is_excellent_filename("x.avi[_t123_]"));
  EXPECT_TRUE(is_excellent_filename_ex("x.abcde"));
  EXPECT_FALSE(is_excellent_filename_ex("x.abcdef"));
}

class DownloadPlace : public testing::Test {
 protected:
  test::temp_dir dir;
  test::running_loop loop;
};

// Without a place to write, or with a name that leaves no room for its configuration file, a download fails
// at once rather than running without a way to resume.
TEST_F(DownloadPlace, FailsWhenItCannotBeWrittenOrResumed) {
  struct place {
    std::string name;
    std::string folder;
    std::string user_name;
  };
  const std::vector<place> places = {
      {"no folder", "", "file.bin"},
      {"a missing folder", dir / "missing", "file.bin"},
      {"no room for the configuration file's name", dir.path(), std::string(245, 'n') + ".bin"},
  };
  for (const place& where : places) {
    SCOPED_TRACE(where.name);
    test::download fetch{loop, where.folder, "content"};
    fetch.with_manager([&](data_manager& manager) {
      const std::string folder = where.folder.empty() ? "" : where.folder + '/';
      EXPECT_EQ(dm_set_file_info(manager, where.user_name, folder, "http://example.test/f", ""), SUCCESS);
      EXPECT_EQ(dm_set_file_size(manager, 7), SUCCESS);
    });
    fetch.put({0, 1});
    EXPECT_EQ(fetch.wait_for_end(), STATUS_CANNOT_CREATE);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// A host's own file primitives may know no limit of a name's length, so the limit of the paths that resuming
// reads holds for the configuration file itself.
TEST_F(DownloadPlace, MakesNoFileWhoseConfigurationFileCouldNotBeResumed) {
  test::download fetch{loop, dir, "content"};
  fetch.with_manager([](data_manager& manager) {
    file_info& file = manager.file;
    file.path = '/' + std::string(509, 'p') + '/';
    file.name = std::string(498, 'n') + ".tud";
    file.is_temporary = true;
    EXPECT_EQ(file.path.size() + file.name.size() + CFG_SUFFIX.size(), 1017U);
    EXPECT_EQ(file_info_try_create_file(file), DM_ERR_TEXT_TOO_LONG);
    EXPECT_EQ(file_info_delete_cfg_file(file), DM_ERR_TEXT_TOO_LONG);
  });
  EXPECT_EQ(fetch.wait_for_end(), STATUS_CANNOT_CREATE);
}

TEST_F(DownloadPlace, DeletesOnlyItsOwnFiles) {
  for (const std::string name : {".cfg", "other.tud", "other.tud.cfg"})
    test::write_file(dir / name, "not ours");
  const std::string content = test::random_bytes(3_MiB);
  {
    test::download never_named{loop, dir, content};
    never_named.close(true);
  }
  {
    test::download running{loop, dir, content};
    running.start();
    running.put_all(test::pieces_of(2_MiB));
    EXPECT_TRUE(test::wait_until([&] { return test::file_exists(running.cfg_path()); }));
    running.close(true);
  }
  {
    test::download finished{loop, dir, content};
    finished.start();
    finished.put_all(test::pieces_of(content.size()));
    ASSERT_EQ(finished.wait_for_end(), STATUS_SUCCESS);
    // The manager gives the file its final name, and the user may keep a file of that name beside it.
    std::filesystem::rename(finished.finished_path(), dir / "file.bin");
    test::write_file(dir / "file.bin.cfg", "not ours");
    finished.close(true);
  }
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{".cfg", "file.bin", "file.bin.cfg", "other.tud", "other.tud.cfg"}));
}

}  // namespace
}  // namespace dravex
