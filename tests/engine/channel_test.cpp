// What the channel's switch answers for the kinds of task that the engine makes.
#include <dravex/engine.h>
#include <dravex/formats.h>
#include <gtest/gtest.h>

#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "services/high_speed_channel/hsc.h"
#include "support/files.h"

namespace dravex::test {
namespace {

TEST(ChannelSwitch, AMagnetStillFetchingItsTorrentSendsNothingAndKeepsTheWish) {
  ASSERT_EQ(og_init(0), SUCCESS);
  const temp_dir save;
  const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'A') + "&dn=film";
  uint32_t id = 0;
  ASSERT_EQ(og_create_bt_magnet_task(link.c_str(), static_cast<uint32_t>(link.size()), save.path().c_str(),
                                     static_cast<uint32_t>(save.path().size()), OG_NAMES_BY_DEFAULT, &id),
            SUCCESS);
  EXPECT_EQ(og_high_speed_channel_switch(id, 2), NOT_IMPLEMENT);  // neither on nor off
  hsc_info after{};
  EXPECT_EQ(tm_post_function([&] {
              download_task* task = nullptr;
              DRAVEX_TRY(tm_get_task_by_id(id, task));
              // As if the hub and the channel server had both said yes.
              task->hsc.permitted = true;
              task->hsc.query_state = static_cast<uint32_t>(hsc_query_state::ANSWERED);
              const result answer = hsc_enable(*task);
              after = task->hsc;
              return answer;
            }),
            HSC_NO_SUBMIT_SENT);
  EXPECT_EQ(tm_post_function([&] {
              download_task* task = nullptr;
              DRAVEX_TRY(tm_get_task_by_id(id, task));
              const result asked = hsc_pq_submit(*task, {.gcid = {1}, .cid = {2}, .file_size = 1}, true);
              EXPECT_EQ(task->hsc.state, hsc_state::OFF);  // nothing went out
              return asked;
            }),
            BT_ERR_METADATA_PENDING);
  EXPECT_EQ(after.state, hsc_state::OFF);
  EXPECT_EQ(after.pending_submits, 0U);
  EXPECT_TRUE(after.enabled);  // the automatic path submits once the torrent's files can be asked about
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
