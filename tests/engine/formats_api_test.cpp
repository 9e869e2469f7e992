/*
 * Checks the ed2k and torrent calls of the engine's C interface, partly with the engine stopped
 * and partly with it started. The ed2k link call is judged by the record it fills and by what it
 * clears on a refusal. For torrents, a host primitive is put in the engine's file-exists slot and
 * notes the longest path it is asked about in a shared counter, which separates a path refused up
 * front from one that reached the file lookup.
 */
#include <atomic>
#include <cstring>
#include <string>

#include <dravex/engine.h>
#include <dravex/formats.h>
#include <gtest/gtest.h>

#include "platform/codecs/hex.h"
#include "platform/os/customed_interface.h"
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
  // The address has 17 + 600 = 617 characters, and 511 of them are kept.
  EXPECT_EQ(std::string_view{info.source_url}.size(), 511u);

  // Filled with 'x' so that the zeros checked below can only come from the failing call itself.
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

std::atomic<uint32_t> g_longest_asked{0};

int32_t exists_everywhere(const char* path) {
  const auto length = static_cast<uint32_t>(std::strlen(path));
  if (length > g_longest_asked) g_longest_asked = length;
  return 1;
}

// A host's primitive that knows every path must not let a torrent path past the engine's limit of 1014 bytes.
TEST(FormatsApi, RefusesATorrentPathOverTheLimitBeforeAskingForTheFile) {
  ASSERT_EQ(og_init(0), SUCCESS);
  ASSERT_EQ(set_customed_interface(DRAVEX_SLOT_EXISTS, reinterpret_cast<void*>(exists_everywhere)), SUCCESS);
  torrent_seed_info* info = nullptr;
  EXPECT_EQ(og_get_torrent_seed_info(std::string(1015, 't').c_str(), &info), TM_ERR_INVALID_PARAMETER);
  // Still 0, so the length was refused before the primitive was called.
  EXPECT_EQ(g_longest_asked, 0U);
  EXPECT_NE(og_get_torrent_seed_info(std::string(1014, 't').c_str(), &info), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(g_longest_asked, 1014U);
  clear_customed_interface(DRAVEX_SLOT_EXISTS);
  og_uninit();
}

}  // namespace
}  // namespace dravex::test
