#include "core/data_manager/file_name.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/data_manager/download_fixture.h"
#include "core/data_manager/file_info.h"
#include "platform/bytes.h"
#include "platform/os/path.h"
#include "platform/text/charset.h"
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

// Every file of a download must fit the system's 255 bytes, with the manager's time tag of ten digits and a
// number for a name that is taken; "<name>.tud.cfg" is the longest.
TEST(FileName, ShortensAServerNameToFitItsWorkingFiles) {
  const std::vector<std::string_view> working_suffixes = {".tud", ".tud.cfg", ".tud.new", ".tmp"};
  const size_t room = 255 - std::string_view{".tud.cfg"}.size();
  const auto fits = [&](const std::string& name) {
    return std::ranges::all_of(working_suffixes,
                               [&](std::string_view suffix) { return name.size() + suffix.size() <= 255; });
  };
  const std::string cjk_title = [] {
    std::string title;
    for (int i = 0; i < 80; ++i) title += "\xe6\x96\x87";  // U+6587
    return title;
  }();
  const std::string tag = "[_t4294967295_]";
  struct shortened {
    std::string what;
    name_sources sources;
    std::string starts;
    std::string marks;  // kept whole, before the number of a name that is taken
    std::string extension;
  };
  const std::vector<shortened> cases = {
      {"a long server name",
       {.server_name = std::string(240, 'L') + ".bin", .now_ms = 4294967295},
       "LLLLLLLL",
       tag,
       ".bin"},
      {"a CJK title",
       {.server_name = cjk_title + ".bin", .now_ms = 4294967295},
       cjk_title.substr(0, 30),
       tag,
       ".bin"},
      {"the manager's URL name with the server's",
       {.user_name = "get_undef_dl" + tag, .server_name = std::string(240, 'L') + ".bin"},
       "LLLLLLLL",
       tag,
       ".bin"},
      {"a name whose only dot is far in",
       {.server_name = std::string(200, 'F') + "." + std::string(100, 'x'), .now_ms = 4294967295},
       "FFFFFFFF",
       tag,
       "." + std::string(100, 'x')},
      {"a long name without a dot",
       {.server_name = std::string(300, 'W'), .now_ms = 4294967295},
       "WWWWWWWW",
       tag,
       ""},
  };
  for (const auto& [what, sources, starts, marks, extension] : cases) {
    SCOPED_TRACE(what);
    const std::optional<std::string> name = choose_file_name(sources);
    ASSERT_TRUE(name);
    EXPECT_TRUE(fits(*name)) << name->size();
    EXPECT_GE(name->size() + 2, room) << "cut further than it needs";
    EXPECT_TRUE(name->starts_with(starts)) << *name;
    EXPECT_TRUE(name->ends_with(marks + extension)) << *name;
    EXPECT_TRUE(is_valid_utf8(*name));

    const std::string numbered = number_file_name(*name, [&](const std::string& candidate) {
      return candidate == *name || candidate.find("(1)") != std::string::npos;
    });
    EXPECT_TRUE(fits(numbered)) << numbered;
    EXPECT_TRUE(numbered.starts_with(starts)) << numbered;
    EXPECT_TRUE(numbered.ends_with(std::string{marks}.append("(2)").append(extension))) << numbered;
    EXPECT_TRUE(is_valid_utf8(numbered));
  }

  // At the sizes users meet: a name of 240 bytes and a title of 80 characters (244 bytes) give way to the
  // tag.
  const std::vector<std::pair<std::string, std::string>> shortened_names = {
      {std::string(236, 'L') + ".bin", std::string(228, 'L') + tag + ".bin"},
      {cjk_title + ".bin", cjk_title.substr(0, 228) + tag + ".bin"},
  };
  for (const auto& [given, expected] : shortened_names)
    EXPECT_EQ(choose_file_name({.server_name = given, .now_ms = 4294967295}), expected) << given.size();

  // A tag in front of an extension too long to keep stays whole.
  const std::vector<std::pair<size_t, std::string>> long_extensions = {
      {200, std::string(200, 'X') + tag + "." + std::string(room - 216, 'Y')},
      {235, std::string(room - tag.size(), 'X') + tag},
  };
  for (const auto& [base, expected] : long_extensions) {
    const std::string given = std::string(base, 'X') + "." + std::string(250, 'Y');
    EXPECT_EQ(choose_file_name({.server_name = given, .now_ms = 4294967295}), expected) << base;
  }

  // What fits stays as it is, and so do the host's name and the URL's, which fail when they are too long.
  const std::vector<std::pair<name_sources, std::string>> kept = {
      {{.server_name = std::string(226, 'K') + ".bin", .now_ms = 4294967295},
       std::string(226, 'K') + tag + ".bin"},
      {{.server_name = "report.pdf", .now_ms = 4294967295}, "report" + tag + ".pdf"},
      {{.user_name = std::string(245, 'n') + ".bin"}, std::string(245, 'n') + ".bin"},
      {{.origin_url = "http://example.test/" + std::string(300, 'u') + ".bin", .now_ms = 7},
       std::string(300, 'u') + "[_t7_].bin"},
  };
  for (const auto& [sources, expected] : kept) EXPECT_EQ(choose_file_name(sources), expected);
}

TEST(FileName, NumbersANameThatIsTaken) {
  const std::set<std::string> taken = {"report.pdf", "report(1).pdf", "archive"};
  const auto is_taken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(number_file_name("report.pdf", is_taken), "report(2).pdf");
  EXPECT_EQ(number_file_name("archive", is_taken), "archive(1)");
  EXPECT_EQ(number_file_name("free.bin", is_taken), "free.bin");
  // The number takes its room from the base, never from the manager's marks.
  const std::string marked = std::string(226, 'U') + "_undef_dl[_t123_].bin";
  EXPECT_EQ(number_file_name(marked, [&](const std::string& name) { return name == marked; }),
            std::string(223, 'U') + "_undef_dl[_t123_](1).bin");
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
