#include "platform/os/path.h"

#include <gtest/gtest.h>

namespace dravex {
namespace {

TEST(Path, ConvertsEachNameOnItsOwnAndLeavesUtf8Alone) {
  const struct {
    std::string_view given;
    std::string_view system;
  } cases[] = {
      {"/data/jos\xC3\xA9/file.txt", "/data/jos\xC3\xA9/file.txt"},
      {"/data/\xC4\xE3\xBA\xC3/jos\xC3\xA9.txt", "/data/\xE4\xBD\xA0\xE5\xA5\xBD/jos\xC3\xA9.txt"},
      // The second byte of this GBK character is a backslash, and stays part of it.
      {"/data\\\\sub//\x95\x5C.txt", "/data/sub/\xE6\x98\x9E.txt"},
      {"relative\\name", "relative/name"},
  };
  for (const auto& [given, system] : cases) {
    std::string converted;
    ASSERT_EQ(ka_format_conv_filepath(given, converted), SUCCESS) << given;
    EXPECT_EQ(converted, system);
  }
}

TEST(Path, RefusesPathsThatAreEmptyHoldANulOrGrowTooLong) {
  std::string converted;
  using namespace std::string_view_literals;
  EXPECT_EQ(ka_format_conv_filepath("", converted), INVALID_ARGUMENT);
  EXPECT_EQ(ka_format_conv_filepath("/a\0b"sv, converted), INVALID_ARGUMENT);
  EXPECT_EQ(ka_format_conv_filepath(std::string(MAX_FILE_PATH_LENGTH + 1, 'a'), converted), INVALID_ARGUMENT);
  // Each GBK character takes a byte more in UTF-8.
  std::string gbk = "/";
  while (gbk.size() + 2 <= MAX_FILE_PATH_LENGTH) gbk += "\xC4\xE3";
  EXPECT_EQ(ka_format_conv_filepath(gbk, converted), BUFFER_OVERFLOW);

  std::string directory;
  EXPECT_EQ(ka_format_dirpath("/a//b", directory), SUCCESS);
  EXPECT_EQ(directory, "/a/b/");
  EXPECT_EQ(ka_format_dirpath(std::string(MAX_SYSTEM_PATH_LENGTH, 'a'), directory), NO_ROOM_FOR_SEPARATOR);
}

// A name is shown in terminals, where a control byte would act, as well as joined to a directory.
TEST(Path, ForbidsEveryControlByteInAName) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const std::string name = "a" + std::string(1, static_cast<char>(byte)) + "b";
    const bool is_control = byte < 0x20 || byte == 0x7F;
    const bool is_listed =
        std::string_view{"<>/\\|:\"*?"}.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(ka_is_file_name_valid(name), !is_control && !is_listed) << byte;
    EXPECT_EQ(ka_return_first_forbidden_char(name), is_control || is_listed ? 1U : 3U) << byte;
  }
  // U+0080 to U+009F are controls too, but only where the text is UTF-8: in GBK, 0xC2 0x9B is a character.
  for (int second = 0x80; second <= 0xBF; ++second) {
    const std::string name = "a\xC3\xA9\xC2" + std::string(1, static_cast<char>(second)) + "b";
    const bool is_control = second <= 0x9F;
    EXPECT_EQ(ka_is_file_name_valid(name), !is_control) << second;
    EXPECT_EQ(ka_return_first_forbidden_char(name), is_control ? 3U : name.size()) << second;
    EXPECT_EQ(find_control_character(name), is_control ? 3U : name.size()) << second;
    EXPECT_TRUE(ka_is_file_name_valid("\xB0" + name.substr(3))) << second;
  }
}

}  // namespace
}  // namespace dravex
