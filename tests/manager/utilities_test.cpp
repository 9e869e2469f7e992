/*
 * Checks helpers that need no running manager: the version check, the marks in file names, the
 * creation clock, names taken from URLs and the test for a single file name. The marks hold
 * changing digits, so the tests compare only the ends of a marked name, or strip it with
 * zo_strip_name_marks first.
 */
#include "manager/utilities.h"

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(ManagerUtilities, ChecksTheEngineVersionPartByPart) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.3.3", false}, {"1.3.3.1", true}, {"1.3.2.9", false}, {"1.4", false}, {"1.4.0", true},
      {"2.0", true},    {"5.0.0", true},   {"0.9.9.9", false}, {"13", false},
  };
  // The number of parts matters as well as their values: "1.4" is refused and "1.4.0" accepted,
  // while "2.0" passes with two parts and "13" fails with one.
  for (const auto& [version, ok] : cases) EXPECT_EQ(zo_is_og_version_ok(version), ok) << version;
}

TEST(ManagerUtilities, TagsAndStripsNames) {
  std::string tagged;
  ASSERT_EQ(zo_tag_file_name("a.tar.gz", tagged), SUCCESS);
  // The mark goes before the last extension only, so ".tar" stays in front of it.
  EXPECT_TRUE(tagged.starts_with("a.tar[_t") && tagged.ends_with("_].gz")) << tagged;
  EXPECT_EQ(zo_strip_name_marks(tagged), "a.tar.gz");
  ASSERT_EQ(zo_tag_file_name("README", tagged), SUCCESS);
  EXPECT_TRUE(tagged.ends_with("_]")) << tagged;
  // An extension this long is treated as part of the name, so the mark comes at the very end, as
  // it does for "README".
  ASSERT_EQ(zo_tag_file_name("odd.a-very-long-extension", tagged), SUCCESS);
  EXPECT_TRUE(tagged.ends_with("_]")) << tagged;
  // Two limits with two errors. At 240 characters the text is accepted as such, but even a mark of
  // three digits takes 8 more and ".tud.cfg" another 8, which makes 256.
  EXPECT_EQ(zo_tag_file_name(std::string(497, 'n'), tagged), DM_ERR_TEXT_TOO_LONG);
  EXPECT_EQ(zo_tag_file_name(std::string(240, 'n'), tagged), INVALID_FILE_NAME);  // no room for ".tud.cfg"

  const std::vector<std::pair<std::string, std::string>> strips = {
      {"movie[_t1734481234_].mkv", "movie.mkv"}, {"page_undef_dl[_t123_].html", "page.html"},
      {"two[_t12_].bin", "two[_t12_].bin"},      {"eleven[_t12345678901_].bin", "eleven[_t12345678901_].bin"},
      {"early_]x[_t1234_].bin", "early_]x.bin"},
  };
  // Marks of 3, 4 and 10 digits are removed, those of 2 and 11 stay. An "_]" that stands before
  // the mark does not end it.
  for (const auto& [name, stripped] : strips) EXPECT_EQ(zo_strip_name_marks(name), stripped) << name;
}

TEST(ManagerUtilities, NeverGivesTheSameCreationTimeTwice) {
  uint32_t previous = zo_creation_clock();
  for (int i = 0; i < 10000; ++i) {
    const uint32_t now = zo_creation_clock();
    // The signed difference still holds when the 32-bit clock wraps: from 4294967295 to 0 it is 1.
    ASSERT_GT(static_cast<int32_t>(now - previous), 0);
    previous = now;
  }
}

TEST(ManagerUtilities, DerivesNamesFromUrls) {
  const auto archive = zo_get_file_name_from_url("http://127.0.0.1/dir/archive.zip?x=1");
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->starts_with("archive_undef_dl[_t") && archive->ends_with("_].zip")) << *archive;
  EXPECT_EQ(zo_strip_name_marks(*archive), "archive.zip");
  // With an empty path the host gives the name, without the user and the port.
  const auto host = zo_get_file_name_from_url("http://user@example.test:8080/");
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->starts_with("example.test_undef_dl[_t") || host->starts_with("example_undef_dl[_t"))
      << *host;
  const auto emule =
      zo_get_file_name_from_url("ed2k://|file|song.mp3|1234|0123456789ABCDEF0123456789ABCDEF|/");
  ASSERT_TRUE(emule);
  EXPECT_EQ(zo_strip_name_marks(*emule), "song.mp3");
  EXPECT_FALSE(zo_get_file_name_from_url("no scheme at all"));

  const struct {
    std::string_view url;
    std::string_view name;
  } decoded[] = {
      {"http://127.0.0.1/dir%2Fbc.zip", "bc.zip"},
      {"http://127.0.0.1/a.zip;jsessionid=1", "a.zip"},
      {"http://127.0.0.1/x%2Fy.zip%3Bv=2", "y.zip"},
      {"http://127.0.0.1/dir%2Fb", "dir_b"},  // too short a last part to be the name
      // No file of its own: the name of "http://127.0.0.1/".
      {"http://127.0.0.1/..", "127.0.0"},
      {"http://127.0.0.1/...", "127.0.0"},
      {"http://127.0.0.1/%2e%2E", "127.0.0"},
      {"http://127.0.0.1/", "127.0.0"},
      // A C1 control is a control byte of UTF-8, but a byte of another code page is none.
      {"http://127.0.0.1/c1%c2%9b2Jx.txt", "c1_2Jx.txt"},
      // A name in GBK is named as the file layer saves it, in UTF-8; the second byte of a character may be
      // a backslash.
      {"http://127.0.0.1/%b0%c2%9b%41.txt", "奥汚.txt"},
      {"http://127.0.0.1/%D6%D0%CE%C4.bin", "中文.bin"},
      {"http://127.0.0.1/%95%5C.bin", "昞.bin"},
  };
  // Escapes are decoded before the path is split, so "%2F" separates like a slash and "%3B" starts
  // parameters like a semicolon.
  for (const auto& [url, name] : decoded) {
    const auto found = zo_get_file_name_from_url(url);
    ASSERT_TRUE(found) << url;
    EXPECT_EQ(zo_strip_name_marks(*found), name) << url;
  }
}

TEST(ManagerUtilities, KnowsASingleFileName) {
  for (const std::string_view bad : {"", ".", "..", "../x", "a/b"})
    EXPECT_FALSE(is_single_file_name(bad)) << bad;
  // One more than the 255 bytes that common Linux file systems allow for a name.
  EXPECT_FALSE(is_single_file_name(std::string(256, 'n')));
  EXPECT_TRUE(is_single_file_name("report (1).pdf"));
}

}  // namespace
}  // namespace dravex
