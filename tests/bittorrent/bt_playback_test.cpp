// A player reads a torrent's sub-file over the local player server while the task downloads it from a real
// seeder: the engine fetches what the player reads first, serves only verified bytes, and finishes the
// task once playback ends.
#include "bittorrent/bt_playback.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task.h"
#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/settings.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/os/address.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/started_playback.h"
#include "support/waiting.h"
#include "vod/player_server.h"
#include "vod/vod_data_manager.h"

namespace dravex::test {
namespace {

// The largest first, so that it is the file open when the player asks for the second.
const std::vector<std::pair<std::string, size_t>> FILES{
    {"a.bin", 2'100'003}, {"b.bin", 1'600'011}, {"c.bin", 300'007}};
constexpr uint32_t PLAYED = 1;
constexpr uint64_t PIECE_LENGTH = 32768;  // of the torrents that mktorrent makes here
// Slow enough that the order of the engine's requests shows in what has arrived.
constexpr uint64_t SEEDER_RATE = 3'000'000;

class BtPlayback : public testing::Test {
 protected:
  BtPlayback() {
    EXPECT_EQ(og_init(0), SUCCESS);
    admit_peers();
    playback_.emplace();
  }
  ~BtPlayback() override {
    playback_.reset();
    og_uninit();
  }

  // Runs on the core thread with the task's record.
  static result with_task(uint32_t id, const std::function<result(bt_task&)>& work) {
    return tm_post_function([&] {
      download_task* task = nullptr;
      DRAVEX_TRY(tm_get_task_by_id(id, task));
      return work(static_cast<bt_task&>(*task));
    });
  }

  // A read of the core's own, as a player makes it: answered at once or once the bytes are there.
  // `meanwhile` runs while it waits.
  static result read_at(uint32_t id, uint32_t file_index, uint64_t position, std::string& bytes,
                        const std::function<void()>& meanwhile = {}) {
    bytes.assign(VOD_MAX_READ, '\0');
    std::atomic<int> done = -1;
    const result started = tm_post_function([&] {
      return vdm_vod_async_read_file(
          id, file_index, position, bytes.size(), {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, 0,
          [&](result code, uint64_t length) {
            bytes.resize(code == SUCCESS ? length : 0);
            done = static_cast<int>(code);
          },
          0);
    });
    if (started != SUCCESS) return started;
    if (meanwhile) meanwhile();
    if (!wait_until([&] { return done != -1; })) {
      // Its callback must not outlive what it writes to.
      ignore_result(tm_post_function([id] { return vdm_vod_stop_task(id); }));
    }
    return result{static_cast<uint32_t>(done.load())};
  }

  std::string player_url(uint32_t id, uint32_t file_index) const {
    return "http://127.0.0.1:" + std::to_string(playback_->port()) + '/' + std::to_string(id) + '/' +
           std::to_string(file_index);
  }

  temp_dir source;
  temp_dir save;
  std::optional<started_playback> playback_;  // once the engine runs
};

TEST_F(BtPlayback, PlaysASubFileFromAnyStartWhileTheTorrentDownloads) {
  const torrent_files made = make_torrent(source, FILES);
  const uint16_t port = free_port();
  const auto seeder = start_aria2_seeder(source.path(), made.torrent, port, SEEDER_RATE);
  const uint32_t id = start_bt_task(made.torrent, {0, 1, 2}, save.path());
  ASSERT_EQ(with_task(id,
                      [port](bt_task& task) {
                        return bt_add_bt_peer_resource(task, *ka_inet_aton("127.0.0.1"), port);
                      }),
            SUCCESS);
  // The largest file is under way when the player asks for another.
  ASSERT_TRUE(wait_until([&] {
    return with_task(id, [](bt_task& task) {
             const bt_sub_file& first = task.sub_files.at(0);
             return first.file && !first.file->receiver.received.empty() ? SUCCESS : FAILURE;
           }) == SUCCESS;
  }));

  const std::string& played = made.contents[PLAYED];
  const uint64_t seek = played.size() * 6 / 10;
  // The first units of the played file to arrive are those where the player reads.
  range_list first_arrived;
  const auto watch_arrivals = [&] {
    EXPECT_TRUE(wait_until([&] {
      return with_task(id, [&](bt_task& task) {
               bt_played_file file;
               DRAVEX_TRY(bdm_get_played_file(task, PLAYED, file));
               first_arrived = file.received;
               return first_arrived.empty() ? FAILURE : SUCCESS;
             }) == SUCCESS;
    }));
  };
  std::string bytes;
  ASSERT_EQ(read_at(id, PLAYED, seek, bytes, watch_arrivals), SUCCESS);
  EXPECT_TRUE(bytes == played.substr(seek, VOD_MAX_READ));
  const auto seek_unit = static_cast<uint32_t>(seek / DATA_UNIT_SIZE);
  ASSERT_FALSE(first_arrived.empty());
  EXPECT_GE(first_arrived.front().index, seek_unit);
  EXPECT_LT(first_arrived.front().index, seek_unit + 2);

  const std::string curl = find_program("curl");
  EXPECT_EQ(run_command({curl, "-s", "-o", source / "from_start", player_url(id, PLAYED)}).exit_code, 0);
  EXPECT_EQ(run_command({curl, "-s", "-r", std::to_string(seek) + "-", "-o", source / "from_seek",
                         player_url(id, PLAYED)})
                .exit_code,
            0);
  EXPECT_TRUE(read_file(source / "from_start") == played);
  EXPECT_TRUE(read_file(source / "from_seek") == played.substr(seek));

  // The played file keeps its data file while the player may read on, and the task waits for it.
  const std::string folder = save / made.title;
  EXPECT_FALSE(std::filesystem::exists(folder + "/b.bin"));
  EXPECT_EQ(task_info_of(id).state, OG_TASK_RUNNING);
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
  ASSERT_TRUE(wait_until([&] { return task_info_of(id).state != OG_TASK_RUNNING; }))
      << task_info_of(id).downloaded_size;
  EXPECT_EQ(task_info_of(id).state, OG_TASK_SUCCESS) << task_info_of(id).error_code;
  for (size_t i = 0; i < FILES.size(); ++i)
    EXPECT_TRUE(read_file(folder + "/" + FILES[i].first) == made.contents[i]) << FILES[i].first;
}

TEST_F(BtPlayback, AnswersAPlayerOfEachSubFileAsItStands) {
  const torrent_files made =
      make_torrent(source, {{"a.bin", 900'001}, {"b.bin", 312'415}, {"c.bin", 393'216}, {"d.bin", 100'019}});
  // c.bin is there whole before the task starts, and shares no piece with its neighbours, which are not;
  // d.bin is not selected.
  std::filesystem::create_directories(save / made.title);
  write_file(save / made.title + "/c.bin", made.contents[2]);
  const uint32_t id = start_bt_task(made.torrent, {0, 1, 2}, save.path());
  const auto open_file = [&] {
    std::optional<uint32_t> open;
    EXPECT_EQ(with_task(id,
                        [&](bt_task& task) {
                          if (!task.open_file) return SUCCESS;
                          const sub_file_phase phase = task.sub_files.at(*task.open_file).phase;
                          if (phase == sub_file_phase::opening || phase == sub_file_phase::open)
                            open = task.open_file;
                          return SUCCESS;
                        }),
              SUCCESS);
    return open;
  };
  ASSERT_TRUE(wait_until([&] { return open_file() == 0U; }));

  struct ask {
    const char* name;
    uint32_t file;
    result code;
  };
  // In this order: the player's file moves to b.bin, which sets a.bin aside, and a.bin is asked for back
  // while it is still closing.
  const std::vector<ask> asks{{"not selected", 3, ZO_INVALID_FILE_INDEX},
                              {"finished", 2, BT_ERR_SUB_FILE_COMPLETE},
                              {"waiting", 1, SUCCESS},
                              {"closing", 0, BT_SUB_FILE_CLOSING_FOR_PLAYER}};
  std::vector<result> answers;
  ASSERT_EQ(with_task(id,
                      [&](bt_task& task) {
                        for (const ask& each : asks)
                          answers.push_back(bdm_set_emerge_rangelist(task, each.file, {}));
                        return SUCCESS;
                      }),
            SUCCESS);
  for (size_t i = 0; i < asks.size(); ++i) EXPECT_EQ(answers[i], asks[i].code) << asks[i].name;
  // Once closed, the file that the player asked for last opens again, alone.
  EXPECT_TRUE(wait_until([&] { return open_file() == 0U; }));

  // A player of the finished file has its bytes at once; one of a file that is not selected has nothing.
  std::string bytes;
  EXPECT_EQ(read_at(id, 2, 1000, bytes), SUCCESS);
  EXPECT_TRUE(bytes == made.contents[2].substr(1000, VOD_MAX_READ));
  EXPECT_EQ(read_at(id, 3, 0, bytes), ZO_INVALID_FILE_INDEX);
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

TEST_F(BtPlayback, GivesThePlayerNothingOfAPieceThatFailedItsCheck) {
  const torrent_files made = make_torrent(source, {{"x.bin", 600'001}, {"y.bin", 100'003}});
  // The liar spoils the first block that it serves; once the engine has a piece it serves nothing more, and
  // the honest peer brings the spoiled piece again.
  const node_peer liar{"liar", source, made};
  std::optional<node_peer> honest;
  const uint32_t id = start_bt_task(made.torrent, {0}, save.path());
  const auto add_peer = [&](uint16_t port) {
    ASSERT_EQ(with_task(id,
                        [port](bt_task& task) {
                          return bt_add_bt_peer_resource(task, *ka_inet_aton("127.0.0.1"), port);
                        }),
              SUCCESS);
  };
  add_peer(liar.port());
  std::string bytes;
  ASSERT_EQ(read_at(id, 0, 0, bytes,
                    [&] {
                      EXPECT_TRUE(liar.has_said(R"("event":"fetched")")) << liar.log();
                      honest.emplace("honest", source, made);
                      add_peer(honest->port());
                    }),
            SUCCESS);
  // The spoiled block lies in the played file.
  std::smatch spoiled;
  const std::string log = liar.log();
  ASSERT_TRUE(
      std::regex_search(log, spoiled, std::regex{R"("event":"corrupted","index":(\d+),"offset":(\d+))"}))
      << log;
  EXPECT_LT(std::stoull(spoiled[1]) * PIECE_LENGTH + std::stoull(spoiled[2]), made.contents[0].size());
  EXPECT_TRUE(bytes == made.contents[0].substr(0, VOD_MAX_READ));
  const auto played = run_command({find_program("curl"), "-s", "-o", source / "played", player_url(id, 0)});
  EXPECT_EQ(played.exit_code, 0);
  EXPECT_TRUE(read_file(source / "played") == made.contents[0]) << "the player had other bytes";
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
