#include <cstring>
#include <string>

#include <dravex/formats.h>
#include <gtest/gtest.h>

#include "platform/codecs/hex.h"
#include "platform/result.h"

namespace dravex::test {
namespace {

TEST(FormatsApi, Ed2kLinksNeedNoEngine) {
  og_ed2k_link_info info{};
  ASSERT_EQ(og_extract_ed2k_url(
                ("ed2k://|file|my%20file.avi|3|0123456789abcdef0123456789ABCDEF|s=http://127.0.0.1/" +
                 std::string(600, 'u') + "|/")
                    .c_str(),
                &info),
            SUCCESS);
  EXPECT_STREQ(info.file_name, "my file.avi");
  EXPECT_EQ(info.file_size, 3u);
  EXPECT_EQ(str2hex(info.file_hash), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(std::string_view{info.source_url}.size(), 511u);

  std::memset(&info, 'x', sizeof info);
  EXPECT_EQ(og_extract_ed2k_url("ed2k://|file|..|3|", &info), FAILURE);
  EXPECT_EQ(info.file_name[0], '\0');
  EXPECT_EQ(info.file_size, 0u);
  EXPECT_EQ(og_extract_ed2k_url("ed2k://|file|..|3|0123456789abcdef0123456789ABCDEF|/", &info),
            DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(info.file_name[0], '\0');
  EXPECT_EQ(og_extract_ed2k_url(nullptr, &info), TM_ERR_INVALID_PARAMETER);
}

TEST(FormatsApi, TorrentsNeedAStartedEngineButTheirReleaseDoesNot) {
  torrent_seed_info* info = nullptr;
  EXPECT_EQ(og_get_torrent_seed_info("missing.torrent", &info), FAILURE);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(og_release_torrent_seed_info(nullptr), TM_ERR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace dravex::test
