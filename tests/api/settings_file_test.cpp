// The settings file as a user may find it, edited by hand or damaged: whatever it holds, the manager starts
// and its tasks run.
#include <string>
#include <utility>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

uint32_t state_of(uint32_t id) {
  ogm_task_info info{};
  return quib_get_task_info(id, &info) == 0 ? info.state : 99;
}

// A running limit that quib_set_max_tasks would refuse reads as the default, 5: with 0 nothing would ever
// run, and one that the engine refuses would keep it from starting.
TEST(SettingsFile, ARunningLimitThatItsSetterRefusesStillRunsTasks) {
  nginx http;
  const std::string body = random_bytes(300'000, 4);
  const std::string url = http.put("file.bin", body);
  for (const std::string forged : {"0", "abc", "", "99999999999", "-1", "17", "2147483647"}) {
    SCOPED_TRACE("quib.max_running_task_num=" + forged);
    temp_dir state;
    temp_dir downloads;
    write_file(state / "quib.cfg", "quib.max_running_task_num=" + forged + "\n");
    ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
    EXPECT_EQ(quib_get_max_tasks(), 5u);
    const uint32_t id = create_url_task(downloads.path(), url, "file.bin");
    EXPECT_TRUE(wait_until([&] { return state_of(id) == OGM_STATE_SUCCESS; })) << "state " << state_of(id);
    EXPECT_TRUE(read_file(downloads / "file.bin") == body);
    EXPECT_EQ(quib_uninit(), 0u);
    EXPECT_EQ(read_file(state / "quib.cfg").find("quib.max_running_task_num=" + forged + "\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace dravex::test
