// A playback task that the engine refuses: the call answers the engine's error and leaves the disk as it
// was, the caller's torrent and the files in the playback folder included.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace dravex::test {
namespace {

std::string bstr(std::string_view text) {
  return std::to_string(text.size()) + ':' + std::string{text};
}

// One file, "clip.mkv", in one piece.
std::string single_file_torrent() {
  return "d4:infod6:lengthi10000e4:name" + bstr("clip.mkv") + "12:piece lengthi16384e6:pieces" +
         bstr(std::string(20, 'p')) + "ee";
}

// The playback folder lies in the working directory of the process.
class in_directory {
 public:
  explicit in_directory(const std::string& path) : before_{std::filesystem::current_path()} {
    std::filesystem::current_path(path);
  }
  in_directory(const in_directory&) = delete;
  in_directory& operator=(const in_directory&) = delete;
  ~in_directory() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

TEST(PlaybackRefusal, LeavesTheCallersTorrentAndFilesAsTheyWere) {
  temp_dir state;
  temp_dir work;
  temp_dir source;
  const std::string seed = source / "clip.torrent";
  write_file(seed, single_file_torrent());
  const std::string users_file = work / "vod_defaultpath/clip.mkv";
  write_file(users_file, "the user's own film");
  const in_directory inside{work.path()};
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);

  // A task of the manager without a file, which the engine cannot keep in memory alone.
  ogm_vod_task_param param{.type = OGM_TASK_BT};
  param.seed_path = seed.c_str();
  param.seed_path_length = static_cast<uint32_t>(seed.size());
  param.no_disk = 2;
  uint32_t id = 7;
  EXPECT_EQ(ogm_create_vod_task(&param, &id), 2058u);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(quib_uninit(), 0u);

  EXPECT_EQ(read_file(seed), single_file_torrent());
  EXPECT_EQ(read_file(users_file), "the user's own film");
  EXPECT_EQ(work.entries(), std::vector<std::string>{"vod_defaultpath"});
}

}  // namespace
}  // namespace dravex::test
