// A torrent task's hub, tracker and acceleration queries, answered here as a client that reached its servers
// would answer them. The task's files are not on disk, so its open sub-file stays downloading.
#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/bt_task_internal.h"
#include "bittorrent/torrent_maker.h"
#include "engine/engine_call.h"
#include "platform/os/clock.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint32_t OPEN_FIRST = 0;  // the largest file, and the first of equal ones
constexpr uint32_t WAITING = 1;

content_id id_of(uint8_t seed) {
  content_id id{};
  id.fill(seed);
  return id;
}

class BtResourceQueries : public testing::Test {
 protected:
  BtResourceQueries() {
    EXPECT_EQ(og_init(0), SUCCESS);
    // Sources beyond the origin are admitted, as a deployment that reaches its servers would have them.
    admit_peers();
    made = make_test_torrent({{"a.bin", 200000}, {"b.bin", 200000}, {"c.bin", 300}}, 11);
    torrent = source / "set.torrent";
    write_file(torrent, made.torrent);
    const std::string path = save.path() + "/";
    const std::vector<uint32_t> all{0, 1, 2};
    EXPECT_EQ(og_create_bt_task(torrent.c_str(), static_cast<uint32_t>(torrent.size()), path.c_str(),
                                static_cast<uint32_t>(path.size()), all.data(), 3, OG_NAMES_BY_DEFAULT, &id),
              SUCCESS);
    EXPECT_EQ(og_start_task(id), SUCCESS);
  }
  ~BtResourceQueries() override { og_uninit(); }

  result with_task(const std::function<result(bt_task&)>& action) const {
    return tm_post_function([&] {
      download_task* task = nullptr;
      DRAVEX_TRY(tm_get_task_by_id(id, task));
      return action(static_cast<bt_task&>(*task));
    });
  }

  void run(const std::function<void(bt_task&)>& action) const {
    ASSERT_EQ(with_task([&](bt_task& task) {
                action(task);
                return SUCCESS;
              }),
              SUCCESS);
  }

  [[nodiscard]] bt_file_info_for_user record_of(uint32_t index) const {
    bt_file_info_for_user record{};
    for (uint32_t code = 1; code != SUCCESS;) code = og_get_bt_file_info(id, index, &record);
    return record;
  }

  // The host sees it at the next refresh.
  [[nodiscard]] bool shows(uint32_t index,
                           const std::function<bool(const bt_file_info_for_user&)>& what) const {
    return wait_until([&] { return what(record_of(index)); });
  }

  static bt_info_reply found_reply(uint64_t size) {
    return {.found = true, .value = 7, .file_size = size, .cid = id_of(1), .gcid = id_of(2)};
  }

  temp_dir source;
  temp_dir save;
  made_torrent made;
  std::string torrent;
  uint32_t id = 0;
};

TEST_F(BtResourceQueries, AFailedHubQueryIsAskedAgainByOneTimer) {
  EXPECT_TRUE(shows(OPEN_FIRST, [](const auto& record) { return record.hub_query_state == 1; }));
  EXPECT_EQ(record_of(WAITING).hub_query_state, 0U);  // asked once it opens
  for (int answer = 0; answer < 2; ++answer) {
    run([](bt_task& task) { bt_query_info_callback(task, OPEN_FIRST, {.outcome = HUB_REPLY_OUT_OF_RANGE}); });
  }
  EXPECT_TRUE(shows(OPEN_FIRST, [](const auto& record) {
    return record.hub_query_state == 3 && record.error_code == STATUS_HUB_QUERY_FAILED;
  }));
  run([](bt_task& task) {
    EXPECT_TRUE(task.queries.hub_retry.is_running());
    EXPECT_EQ(task.queries.hub_files, std::list<uint32_t>{OPEN_FIRST});
  });
  // Asking again while it waits for the timer changes nothing.
  EXPECT_EQ(with_task([](bt_task& task) { return bt_query_hub_for_single_file(task, OPEN_FIRST); }), SUCCESS);
  EXPECT_EQ(with_task([](bt_task& task) { return bt_query_hub_for_single_file(task, 9); }),
            ZO_INVALID_FILE_INDEX);
  advance_clock(BT_QUERY_RETRY);
  EXPECT_TRUE(shows(OPEN_FIRST, [](const auto& record) { return record.hub_query_state == 1; }));

  // A torrent's tracker is asked from the start; its failed answer (nothing listens there) arms the retry.
  EXPECT_TRUE(wait_until([&] {
    bool answered = false;
    run([&answered](bt_task& task) { answered = task.queries.tracker == query_state::failed; });
    return answered;
  }));
  run([](bt_task& task) { EXPECT_TRUE(task.queries.tracker_timer.is_running()); });
  // The stop ends them all.
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  run([](bt_task& task) {
    EXPECT_EQ(task.sub_files.at(OPEN_FIRST).hub.state, query_state::cancelled);
    EXPECT_EQ(task.queries.tracker, query_state::cancelled);
    EXPECT_FALSE(task.queries.hub_retry.is_running() || task.queries.tracker_timer.is_running());
  });
}

TEST_F(BtResourceQueries, OnlyASubFileWithHubIdsIsAcceleratedAndAnotherGcidEndsIt) {
  ASSERT_TRUE(shows(OPEN_FIRST, [](const auto& record) { return record.hub_query_state == 1; }));
  const bt_info_reply found = found_reply(200000);
  run([&](bt_task& task) {
    // An answer for a sub-file that is not downloading ends its query and gives it nothing.
    bt_query_info_callback(task, WAITING, {.bt_info = &found});
    EXPECT_FALSE(task.sub_files.at(WAITING).hub.known);
    bt_query_info_callback(task, OPEN_FIRST, {.bt_info = &found});
  });
  EXPECT_TRUE(shows(WAITING, [](const auto& record) { return record.hub_query_state == 4; }));
  ASSERT_TRUE(shows(OPEN_FIRST, [](const auto& record) {
    return record.hub_query_state == 2 && record.has_hub_ids == 1 && record.acceleration_state == 1;
  }));
  run([](bt_task& task) {
    ASSERT_TRUE(task.accelerated.contains(OPEN_FIRST));
    const bt_file_task_info& accelerated = *task.accelerated.at(OPEN_FIRST);
    EXPECT_TRUE(accelerated.gcid_known_at_start);
    EXPECT_EQ(accelerated.shub, query_state::running);
    EXPECT_EQ(accelerated.shub_attempts, 1U);
    EXPECT_NE(cm_get_sub_connect_manager(task.connections, OPEN_FIRST), nullptr);
  });

  // The server hub names another file under this one's cid: the sub-file is not that file.
  const server_res_reply other{.found = true, .file_size = 200000, .cid = id_of(1), .gcid = id_of(3)};
  run([&](bt_task& task) {
    bt_res_query_shub_callback(task, OPEN_FIRST, {.server = &other});
    EXPECT_FALSE(task.accelerated.contains(OPEN_FIRST));
    EXPECT_EQ(cm_get_sub_connect_manager(task.connections, OPEN_FIRST), nullptr);
  });
  EXPECT_TRUE(shows(OPEN_FIRST, [](const auto& record) { return record.acceleration_state == 4; }));
  // It is not chosen again.
  run([](bt_task& task) {
    EXPECT_EQ(bt_start_next_accelerate(task), SUCCESS);
    EXPECT_TRUE(task.accelerated.empty());
  });
}

TEST_F(BtResourceQueries, TheServerHubIsAskedTwiceAtMostAndItsIdsAreKept) {
  const bt_info_reply found{.found = true, .file_size = 200000, .cid = id_of(1)};  // no gcid yet
  run([&](bt_task& task) { bt_query_info_callback(task, OPEN_FIRST, {.bt_info = &found}); });
  ASSERT_TRUE(shows(OPEN_FIRST, [](const auto& record) { return record.acceleration_state == 1; }));
  const std::vector<uint8_t> block_ids(40, 0xAB);
  run([&](bt_task& task) {
    bt_file_task_info& accelerated = *task.accelerated.at(OPEN_FIRST);
    EXPECT_FALSE(accelerated.gcid_known_at_start);
    // Without a gcid only the server hub is asked.
    EXPECT_EQ(accelerated.peer_hub, query_state::none);
    // An answer that comes while no query runs is not taken.
    accelerated.shub = query_state::failed;
    const server_res_reply early{.found = true, .file_size = 200000, .gcid = id_of(5)};
    bt_res_query_shub_callback(task, OPEN_FIRST, {.server = &early});
    EXPECT_FALSE(task.sub_files.at(OPEN_FIRST).hub.gcid);
    for (int again = 0; again < 3; ++again)
      EXPECT_EQ(bt_start_res_query_accelerate(task, accelerated), SUCCESS);
    EXPECT_EQ(accelerated.shub_attempts, MAX_SERVER_HUB_QUERIES);

    const server_res_reply reply{.found = true,
                                 .file_size = 200000,
                                 .gcid = id_of(4),
                                 .block_hashes = block_ids,
                                 .block_size = 262144};
    bt_res_query_shub_callback(task, OPEN_FIRST, {.server = &reply});
    const bt_hub_ids& hub = task.sub_files.at(OPEN_FIRST).hub;
    EXPECT_EQ(hub.gcid, id_of(4));
    EXPECT_EQ(hub.block_ids, block_ids);
    EXPECT_TRUE(accelerated.block_ids_confirmed);
    EXPECT_TRUE(accelerated.retry.is_running());
    // With the gcid the other hubs are asked; the partner CDN once it has answered never again.
    EXPECT_EQ(bt_start_res_query_accelerate(task, accelerated), SUCCESS);
    EXPECT_EQ(accelerated.peer_hub, query_state::running);
    bt_res_query_sources_callback(task, OPEN_FIRST, hub_server_kind::PARTNER_CDN, {});
    bt_res_query_sources_callback(task, OPEN_FIRST, hub_server_kind::TRACKER, {.tracker_value = 9});
    EXPECT_EQ(accelerated.partner_cdn, query_state::answered);
    EXPECT_EQ(accelerated.tracker_value, 9U);
    EXPECT_EQ(bt_start_res_query_accelerate(task, accelerated), SUCCESS);
    EXPECT_EQ(accelerated.partner_cdn, query_state::answered);
    EXPECT_EQ(accelerated.tracker, query_state::running);
  });
  // The task's stop ends the acceleration and its queries.
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  run([](bt_task& task) { EXPECT_TRUE(task.accelerated.empty()); });
}

}  // namespace
}  // namespace dravex::test
