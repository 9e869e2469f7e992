// A paused download goes on with every byte that it had, as a host sees it through the engine's calls.
#include <optional>
#include <string>

#include <dravex/engine.h>
#include <dravex/engine_tasks.h>
#include <gtest/gtest.h>

#include "core/data_manager/cfg_file.h"
#include "platform/bytes.h"
#include "platform/result.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr std::string_view NAME = "paused.bin";

class P2spPause : public testing::Test {
 protected:
  P2spPause() { EXPECT_EQ(og_init(0), SUCCESS); }
  ~P2spPause() override { og_uninit(); }

  // Started; a refusal fails the test and answers 0.
  uint32_t start(const std::string& url, bool resume) {
    const auto create = resume ? og_create_continue_task_by_url : og_create_new_task_by_url;
    uint32_t id = 0;
    const std::string& path = folder.path();
    EXPECT_EQ(result{create(url.c_str(), url.size(), "", 0, "", 0, path.c_str(), path.size(), NAME.data(),
                            NAME.size(), &id)},
              SUCCESS);
    EXPECT_EQ(result{og_start_task(id)}, SUCCESS);
    return id;
  }

  // What the progress file claims.
  uint64_t recorded_bytes() const {
    const std::optional<cfg_record> record = read_cfg_file(folder / (std::string{NAME} + ".tud.cfg"));
    return record ? uint64_t{range_list_get_total_num(record->written)} * DATA_UNIT_SIZE : 0;
  }

  fast_clock clock{4};
  temp_dir folder;
};

og_task_info row_of(uint32_t id) {
  og_task_info info{};
  return og_get_task_info(id, &info) == SUCCESS ? info : og_task_info{};
}

TEST_F(P2spPause, GoesOnWithEveryByteThatItHad) {
  const std::string content = random_bytes(8_MiB, 21);
  // About 1 MB/s a connection, so that a pause finds units waiting in memory for their write.
  scripted_server server{[&](const scripted_request& request) {
    scripted_reply reply = honest_reply(request, content);
    reply.piece_size = 1_KiB;
    return reply;
  }};
  uint32_t id = start(server.url(), false);
  for (uint64_t pause = 1; pause <= 3; ++pause) {
    SCOPED_TRACE(pause);
    og_task_info before{};
    ASSERT_TRUE(wait_until([&] {
      before = row_of(id);
      return before.downloaded_size >= pause * 1_MiB && before.downloaded_size > before.written_size;
    }));
    // As the manager pauses a task: the engine's task goes, and a new one continues from its files. Already
    // the stopped task has what it held on the disk.
    EXPECT_EQ(result{og_stop_task(id)}, SUCCESS);
    // The host records are packed: their 64-bit fields are compared as copies, never bound in place.
    const uint64_t had = before.downloaded_size;
    EXPECT_TRUE(wait_until([&] { return recorded_bytes() >= had; }));
    EXPECT_EQ(result{og_delete_task(id)}, SUCCESS);
    id = start(server.url(), true);
    EXPECT_GE(uint64_t{row_of(id).downloaded_size}, had);
  }
  og_task_info last{};
  ASSERT_TRUE(wait_until([&] {
    last = row_of(id);
    return last.state == OG_TASK_SUCCESS || last.state == OG_TASK_FAILED;
  }));
  EXPECT_EQ(last.state, OG_TASK_SUCCESS);
  EXPECT_EQ(result{og_stop_task(id)}, SUCCESS);
  EXPECT_EQ(result{og_delete_task(id)}, SUCCESS);
  EXPECT_TRUE(read_file(folder / (std::string{NAME} + ".tmp")) == content);
}

}  // namespace
}  // namespace dravex::test
