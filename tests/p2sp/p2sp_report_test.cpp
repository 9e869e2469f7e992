// What a P2SP task's stop tells the statistics reporter of how the task ended.
#include <optional>
#include <string>
#include <vector>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "core/data_manager/data_manager.h"
#include "engine/engine_call.h"
#include "p2sp/p2sp_task.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/identity.h"
#include "services/reporter/reporter.h"
#include "support/files.h"
#include "support/report_packets.h"

namespace dravex::test {
namespace {

constexpr uint64_t FILE_SIZE = 1024 * 1024;
constexpr uint32_t BLOCK_SIZE = 256 * 1024;

class P2spReports : public testing::Test {
 protected:
  P2spReports() {
    set_peerid("0123456789ABCDEF");
    EXPECT_EQ(og_init(0), SUCCESS);
    const std::string path = folder.path();
    EXPECT_EQ(result{og_create_new_task_by_url(URL.data(), URL.size(), "", 0, "", 0, path.c_str(),
                                               path.size(), "file.bin", 8, &id)},
              SUCCESS);
    on_task([this](p2sp_task& task) {
      reporter_watch_hand_over([this](const report_packet& packet) { seen.push_back(packet); });
      task.data.file.cid = filled_id(1);
      task.data.file.gcid = filled_id(2);
      const std::vector<content_id> hashes(FILE_SIZE / BLOCK_SIZE, filled_id(3));
      EXPECT_EQ(dm_set_hub_return_info(task.data, hashes, BLOCK_SIZE, FILE_SIZE), SUCCESS);
    });
  }

  ~P2spReports() override {
    on_task([](p2sp_task&) { reporter_watch_hand_over(nullptr); });
    EXPECT_EQ(result{og_delete_task(id)}, SUCCESS);
    og_uninit();
  }

  // Runs on the core thread, which owns the task.
  void on_task(const std::function<void(p2sp_task&)>& action) {
    EXPECT_EQ(tm_post_function([&] {
                download_task* task = nullptr;
                DRAVEX_TRY(tm_get_task_by_id(id, task));
                action(as_p2sp(*task));
                return SUCCESS;
              }),
              SUCCESS);
  }

  // The task as it stands when it ends in `state`, and its stop.
  void end_and_stop(download_task_state state, const std::function<void(p2sp_task&)>& also = {}) {
    on_task([&](p2sp_task& task) {
      task.state = state;
      task.error_code = state == download_task_state::FAILED ? STATUS_WENT_IDLE : SUCCESS;
      task.percent = 40;
      if (also) also(task);
      EXPECT_EQ(task.functions->stop(task), SUCCESS);
    });
  }

  // The packets that the reporter was handed, as the core thread saw them.
  std::vector<report_packet> reports() {
    std::vector<report_packet> copy;
    on_task([&](p2sp_task&) { copy = seen; });
    return copy;
  }

  static constexpr std::string_view URL = "http://someone:secret@127.0.0.1:1/%E4%B8%AD%E6%96%87.bin";
  static constexpr std::string_view REPORTED_URL = "http://127.0.0.1:1/\xE4\xB8\xAD\xE6\x96\x87.bin";
  temp_dir folder;
  uint32_t id = 0;
  std::vector<report_packet> seen;  // core thread
};

TEST_F(P2spReports, AFailedTaskReportsItsErrorAndItsOriginWithoutCredentials) {
  end_and_stop(download_task_state::FAILED, [](p2sp_task& task) { dt_update_task_info(task); });
  const std::vector<report_packet> handed_over = reports();
  ASSERT_EQ(handed_over.size(), 1U);
  EXPECT_EQ(handed_over.front().command_id, 3011);
  const std::string command = command_of(handed_over.front());
  byte_reader in{bytes_of(command)};
  in.skip(12 + 8);
  in.skip(in.le32());  // the peer id
  const uint32_t url_length = in.le32();
  EXPECT_EQ(text_of(in.bytes(url_length)), REPORTED_URL);
  EXPECT_EQ(in.le32(), static_cast<uint32_t>(STATUS_WENT_IDLE));
  EXPECT_EQ(command.find("secret"), std::string::npos);
  in.skip(in.le32());                 // the referrer
  in.skip(4 + CID_SIZE + 8 + 4 + 4);  // the cid, the size and two words
  for (int text = 0; text < 3; ++text) in.skip(in.le32());
  in.skip(4 + 4 + 4 + 4);
  EXPECT_EQ(in.le32(), 1U);  // the update at which it failed marked it finished
  in.skip(4 + 1);
  in.skip(in.le32());
  in.skip(4);
  EXPECT_EQ(in.le32(), 40U);  // its percentage
  EXPECT_TRUE(in.ok());
}

TEST_F(P2spReports, AFinishedFileThatTheServerIndexDidNotKnowIsOfferedToIt) {
  end_and_stop(download_task_state::SUCCEEDED);
  const std::vector<report_packet> handed_over = reports();
  ASSERT_EQ(handed_over.size(), 1U);
  EXPECT_EQ(handed_over.front().command_id, 2005);
  EXPECT_EQ(handed_over.front().kind, reporter_kind::SERVER_INDEX);
  const std::string command = command_of(handed_over.front());
  EXPECT_NE(command.find(REPORTED_URL), std::string::npos);
  // Behind the cid and the gcid: the level that the index never named, and the block size.
  const std::string cid_field = std::string{"\x14\0\0\0", 4} + std::string(20, '\x01');
  const size_t cid = command.find(cid_field);
  ASSERT_NE(cid, std::string::npos);
  const std::string rest = command.substr(cid + cid_field.size());
  byte_reader in{bytes_of(rest)};
  EXPECT_EQ(in.le32(), CID_SIZE);
  EXPECT_TRUE(ka_is_cid_valid(in.array<CID_SIZE>()));
  EXPECT_EQ(in.le32(), UNKNOWN_GCID_LEVEL);
  EXPECT_EQ(in.le32(), BLOCK_SIZE);
  on_task([](p2sp_task& task) { EXPECT_EQ(task.report_level, UNKNOWN_GCID_LEVEL); });
}

TEST_F(P2spReports, NothingIsReportedOfWhatTheIndexCouldNotUse) {
  struct row {
    const char* name;
    download_task_state state;
    std::function<void(p2sp_task&)> also;
  };
  const std::vector<row> rows{
      {"still running", download_task_state::RUNNING, {}},
      {"the hub knew it", download_task_state::SUCCEEDED,
       [](p2sp_task& task) { task.queries.hub_answered = true; }},
      {"its size came with its data", download_task_state::SUCCEEDED,
       [](p2sp_task& task) { task.size_after_data = true; }},
      {"no program nor media", download_task_state::SUCCEEDED,
       [](p2sp_task& task) { task.data.suffix = "txt"; }},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.name);
    end_and_stop(each.state, each.also);
    EXPECT_TRUE(reports().empty());
    on_task([](p2sp_task& task) {
      task.queries.hub_answered = task.size_after_data = false;
      task.data.suffix.clear();
    });
  }
}

}  // namespace
}  // namespace dravex::test
