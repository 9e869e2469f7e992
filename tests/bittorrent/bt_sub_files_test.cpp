// A torrent task's sub-files as the core thread sees them, in this configuration where no peer is reached:
// what the piece-boundary file keeps for a selection, and how a file stopped as slow counts what its
// sources brought it.
#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/bt_task_internal.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class BtSubFiles : public testing::Test {
 protected:
  BtSubFiles() { EXPECT_EQ(og_init(0), SUCCESS); }
  ~BtSubFiles() override { og_uninit(); }

  // Runs on the core thread with the task's record.
  static result on_task(uint32_t id, const std::function<void(bt_task&)>& work) {
    return tm_post_function([&] {
      download_task* task = nullptr;
      DRAVEX_TRY(tm_get_task_by_id(id, task));
      work(static_cast<bt_task&>(*task));
      return SUCCESS;
    });
  }

  static bool wait_open(uint32_t id, uint32_t index) {
    return wait_until([&] {
      bool open = false;
      EXPECT_EQ(on_task(id, [&](bt_task& task) { open = task.open_file == index; }), SUCCESS);
      return open;
    });
  }

  static void remove(uint32_t id) {
    ignore_result(result{og_stop_task(id)});
    EXPECT_EQ(og_delete_task(id), SUCCESS);
  }

  temp_dir source;
};

// In pieces of 32 KiB, a.bin (unit 0) ends where piece 2 begins, which lies wholly in b.bin (units 1 and 2);
// b.bin ends inside piece 5, which it shares with c.bin (unit 3). The units of the pieces at each selected
// file's ends are kept, and go into the file's record.
TEST_F(BtSubFiles, KeepsThePiecesAtTheEndsOfEachSelectedFileInTheBoundaryFile) {
  const torrent_files made = make_torrent(source, {{"a.bin", 65536}, {"b.bin", 100000}, {"c.bin", 50000}});
  const struct {
    const char* name;
    std::vector<uint32_t> selected;
    range kept;
  } selections[] = {
      {"a file that ends where a piece ends", {0}, {1, 1}},
      {"a file that starts where a piece starts", {1}, {1, 3}},
      {"the last file", {2}, {2, 2}},
      {"both outer files", {0, 2}, {1, 3}},
  };
  for (const auto& [name, selected, kept] : selections) {
    SCOPED_TRACE(name);
    const temp_dir save;
    const uint32_t id = start_bt_task(made.torrent, selected, save.path());
    range_list units;
    ASSERT_EQ(on_task(id, [&](bt_task& task) { units = task.boundary_file.units; }), SUCCESS);
    EXPECT_EQ(units, range_list{kept});
    remove(id);
  }
}

// A file stopped as slow counts towards the task's failure when servers and peers brought it at most 64 KiB,
// a peer's byte counting twice. Bytes of the service's own channels are not counted.
TEST_F(BtSubFiles, CountsASlowFileByTheBytesOfItsServersAndPeers) {
  const torrent_files made = make_torrent(source, {{"x.bin", 100000}});
  constexpr uint32_t SLOW_STOPS_BEFORE = 5;
  const struct {
    const char* name;
    resource_type type;
    resource_from from;
    range units;  // unit 0 is whole, unit 1 the file's short end
    uint32_t length;
    uint32_t slow_stops;
  } cases[] = {
      {"a peer's 34464 bytes", resource_type::bt, resource_from::unspecified, {1, 1}, 34464, 0},
      {"a server's 34464 bytes", resource_type::http, resource_from::unspecified, {1, 1}, 34464, 6},
      {"an engine peer's 34464 bytes", resource_type::p2p, resource_from::unspecified, {1, 1}, 34464, 0},
      {"a partner cdn's 65536 bytes", resource_type::p2p, resource_from::partner_cdn, {0, 1}, 65536, 6},
  };
  const fast_clock hurried{40};
  for (const auto& sent : cases) {
    SCOPED_TRACE(sent.name);
    const temp_dir save;
    const uint32_t id = start_bt_task(made.torrent, {0}, save.path());
    ASSERT_TRUE(wait_open(id, 0));
    ASSERT_EQ(on_task(id,
                      [&](bt_task& task) {
                        resource sender{sent.type};
                        sender.from = sent.from;
                        data_pipe pipe{pipe_type::bt, sender};
                        range_data_buffer data{.units = sent.units,
                                               .data_length = sent.length,
                                               .buffer = data_buffer::unpooled(sent.length)};
                        EXPECT_EQ(bdm_pipe_functions(task).put_data(pipe, std::move(data)), SUCCESS);
                        task.slow_stops = SLOW_STOPS_BEFORE;
                      }),
              SUCCESS);
    bt_file_info_for_user record{};
    ASSERT_TRUE(
        wait_until([&] { return og_get_bt_file_info(id, 0, &record) == SUCCESS && record.status == 3; }));
    EXPECT_EQ(record.error_code, BT_ERR_SUB_FILE_SLOW);
    uint32_t counted = 0;
    ASSERT_EQ(on_task(id, [&](bt_task& task) { counted = task.slow_stops; }), SUCCESS);
    EXPECT_EQ(counted, sent.slow_stops);
    remove(id);
  }
}

// The host reads in the task's channel record what the high-speed channel's peers brought; other engine
// peers' bytes are not the channel's.
TEST_F(BtSubFiles, ShowsTheBytesOfTheHighSpeedChannelInTheTasksChannelRecord) {
  const torrent_files made = make_torrent(source, {{"x.bin", 200000}});
  const temp_dir save;
  const uint32_t id = start_bt_task(made.torrent, {0}, save.path());
  ASSERT_TRUE(wait_open(id, 0));
  ASSERT_EQ(on_task(id,
                    [&](bt_task& task) {
                      for (const auto& [from, unit] : {std::pair{resource_from::high_speed_channel, 0U},
                                                       std::pair{resource_from::unspecified, 1U},
                                                       std::pair{resource_from::high_speed_channel, 2U}}) {
                        resource sender{resource_type::p2p};
                        sender.from = from;
                        data_pipe pipe{pipe_type::p2p, sender};
                        range_data_buffer data{
                            .units = {unit, 1}, .data_length = 65536, .buffer = data_buffer::unpooled(65536)};
                        EXPECT_EQ(bdm_pipe_functions(task).put_data(pipe, std::move(data)), SUCCESS);
                      }
                    }),
            SUCCESS);
  task_hsc_info channel{};
  EXPECT_TRUE(wait_until([&] {
    return og_get_hsc_info(id, &channel) == SUCCESS && channel.received_bytes == 2 * 65536U;
  })) << channel.received_bytes;
  remove(id);
}

}  // namespace
}  // namespace dravex::test
