// Torrent and magnet tasks with the library's own engine, which does not download them: they are
// made and kept, and each start fails the task with the engine's answer.
#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// One file of 10000 bytes fits in one piece of 16384, so the pieces string holds a single 20-byte
// hash. Each number before a colon counts the bytes after it, so a changed name needs a changed
// count.
constexpr std::string_view TORRENT =
    "d4:infod6:lengthi10000e4:name9:whole.bin12:piece lengthi16384e6:pieces20:ppppppppppppppppppppee";

class UnbuiltKinds : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { EXPECT_EQ(quib_uninit(), 0u); }

  // The test calls this again to restart the manager on the same state folder; a quib_uninit must
  // come first, and TearDown's then matches the new start.
  void start() {
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }

  // An empty url or seed goes in as null with length 0. A failed creation is only recorded, as
  // ASSERT cannot be used in a function that returns a value.
  uint32_t create(uint32_t type, const std::string& url, const std::string& seed = {}) {
    ogm_create_task_param param{.type = type};
    param.file_path = dir_.path().c_str();
    param.file_path_length = static_cast<uint32_t>(dir_.path().size());
    param.url = url.empty() ? nullptr : url.c_str();
    param.url_length = static_cast<uint32_t>(url.size());
    param.seed_path = seed.empty() ? nullptr : seed.c_str();
    param.seed_path_length = static_cast<uint32_t>(seed.size());
    uint32_t id = 0;
    EXPECT_EQ(quib_create_task(&param, &id), 0u) << url << seed;
    return id;
  }

  temp_dir state_;
  temp_dir dir_;
};

TEST_F(UnbuiltKinds, AreKeptInTheListButFailWithNotImplement) {
  const std::string seed = dir_ / "whole.torrent";
  write_file(seed, TORRENT);
  const std::vector<uint32_t> ids{
      create(OGM_TASK_BT, "", seed),
      create(OGM_TASK_MAGNET, "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567"),
  };
  const auto failed_unbuilt = [](uint32_t id) {
    ogm_task_info info{};
    return quib_get_task_info(id, &info) == 0 && info.state == OGM_STATE_FAILED &&
           info.fail_code == DRAVEX_NOT_IMPLEMENT;
  };
  // Creation answers 0 even for these kinds; the failure comes later, so it is polled for.
  for (const uint32_t id : ids) EXPECT_TRUE(wait_until([&] { return failed_unbuilt(id); })) << id;

  EXPECT_EQ(quib_uninit(), 0u);
  start();
  for (const uint32_t id : ids) {
    // No waiting here: the failed state must already be there when the manager has loaded its
    // tasks.
    EXPECT_TRUE(failed_unbuilt(id)) << id;
    EXPECT_EQ(quib_resume_task(id), DRAVEX_NOT_IMPLEMENT) << id;
    EXPECT_TRUE(failed_unbuilt(id)) << id;
  }
}

}  // namespace
}  // namespace dravex::test
