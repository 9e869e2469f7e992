// Playback's calls beyond the player's reads: the posted handlers, the player's events, the data manager's
// hooks, data checked before playback, and how many tasks play at once.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_manager/block_checks.h"
#include "end_to_end/playback_fixture.h"
#include "support/child_process.h"
#include "vod/vod_buffer_pool.h"
#include "vod/vod_handlers.h"
#include "vod/vod_record.h"

namespace dravex {
namespace {

using Playback = test::playback_test;

// The view points into the string, so it holds only until the string is resized or destroyed.
std::span<uint8_t> writable(std::string& bytes) {
  return {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()};
}

// A read of the core's own whose answer may come after the call; its state outlives the test's locals.
struct player_read {
  // Atomic because the core thread sets it while the test's thread polls it.
  std::atomic<int> code = -1;  // until answered
  std::string bytes;
};

// Two results come out of this: `started` tells whether the read was accepted, and the returned
// state's code tells later how it ended. The callback shares ownership of the state, so the buffer
// lives as long as a waiting read may write to it.
std::shared_ptr<player_read> start_read(uint32_t id, uint64_t position, uint64_t length, uint64_t player,
                                        result& started) {
  auto read = std::make_shared<player_read>();
  read->bytes.assign(length, '\0');
  started = tm_post_function([&]() -> result {
    return vdm_vod_async_read_file(
        id, 0, position, length, writable(read->bytes), 0,
        [read](result code, uint64_t got) {
          // The bytes are trimmed before the code is set: a test that sees a code other than -1
          // may look at them at once, so they must be final by then.
          read->bytes.resize(code == SUCCESS ? got : 0);
          read->code = static_cast<int>(code);
        },
        player);
  });
  return read;
}

bool answered_with(const player_read& read, result code) {
  return read.code == static_cast<int>(code);
}

// Looks at the receiver on the core thread. A task that can't be found counts as not received,
// which lets a wait simply try again.
bool unit_received(uint32_t id, uint32_t unit) {
  bool received = false;
  ignore_result(tm_post_function([&] {
    download_task* task = nullptr;
    DRAVEX_TRY(tm_get_task_by_id(id, task));
    received = range_list_is_include(as_p2sp(*task).data.file.receiver.received, {unit, 1});
    return SUCCESS;
  }));
  return received;
}

TEST_F(Playback, HoldsReadsWhileThePlayerBuffersUntilItResumes) {
  const std::string content = test::random_bytes(160 * DATA_UNIT_SIZE);
  test::scripted_server server = test::slow_server(content);
  const uint32_t id = start({.url = server.url()});
  // The reads below lie within unit 0, so once it is in, a read that waits does so because of the
  // buffering and not for lack of data.
  ASSERT_TRUE(test::wait_until([&] { return unit_received(id, 0); }));

  // No task with this id is played, so each of the four events must answer that there is no record
  // instead of touching the one of the task beside it.
  const uint32_t unplayed = id + 1;
  for (const auto event :
       {vdm_on_first_buffering, vdm_on_play_interrupt, vdm_on_play_drag, vdm_on_play_resume})
    EXPECT_EQ(tm_post_function([&] { return event(unplayed); }), VOD_NO_RECORD);

  result started = FAILURE;
  const auto first = start_read(id, 0, 1000, 1, started);
  ASSERT_EQ(started, SUCCESS);
  ASSERT_TRUE(answered_with(*first, SUCCESS)) << "its bytes are there";
  ASSERT_EQ(tm_post_function([id] { return vdm_on_first_buffering(id); }), SUCCESS);
  // Its bytes are there too, but far less than ten seconds of playback lie ahead of it.
  const auto held = start_read(id, 1000, 1000, 1, started);
  ASSERT_EQ(started, SUCCESS);
  // The first read was answered before its call returned; this one, with its bytes equally at
  // hand, must still be open at the same point.
  EXPECT_EQ(held->code, -1);
  ASSERT_EQ(tm_post_function([id] { return vdm_on_play_resume(id); }), SUCCESS);
  ASSERT_TRUE(test::wait_until([&] { return held->code != -1; }));
  EXPECT_TRUE(answered_with(*held, SUCCESS));
  EXPECT_EQ(held->bytes, content.substr(1000, 1000));
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
  test::end_task(id);
}

// A block of 4 units, as a file of 10 MiB has: playback waits for each block's check, and fetches whole
// blocks.
TEST_F(Playback, PlaysOnlyCheckedBlocksOfATaskCheckedBeforePlayback) {
  constexpr uint32_t BLOCK_UNITS = 4;
  test::nginx server;
  const std::string content = test::random_bytes(160 * DATA_UNIT_SIZE);
  const uint32_t id = start({.url = server.put("file.bin", content)});
  // With the whole file received, the only thing that can hold a read back later is the missing
  // check.
  ASSERT_TRUE(
      test::wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));
  ASSERT_EQ(with_p2sp_task(id,
                           [](p2sp_task& task) {
                             // Turned on after the download, with the checked ranges emptied, so
                             // that every unit is received yet none counts as checked.
                             task.data.check_data_mode = true;
                             task.data.file.checked.clear();
                             return SUCCESS;
                           }),
            SUCCESS);

  // Lies in unit 10, which belongs to the block of units 8 to 11, as 10 / 4 = 2 and 2 * 4 = 8. The
  // 1000 bytes stay within that one unit.
  constexpr uint64_t POSITION = 10 * DATA_UNIT_SIZE + 1000;
  result started = FAILURE;
  const auto read = start_read(id, POSITION, 1000, 1, started);
  ASSERT_EQ(started, SUCCESS);
  EXPECT_EQ(read->code, -1) << "a read of units not checked was answered";
  ASSERT_EQ(tm_post_function([id, BLOCK_UNITS] {
              // The read above has started playback of this task, so there is a record to look up.
              const vdm_info& record = *vdm_record_of(id);
              EXPECT_EQ(record.window.index, 8U) << "the window starts at the block of the play position";
              EXPECT_EQ(record.last_emergency.index % BLOCK_UNITS, 0U);
              EXPECT_GE(record.last_emergency.num, BLOCK_UNITS);
              return SUCCESS;
            }),
            SUCCESS);

  ASSERT_EQ(with_p2sp_task(id,
                           [](p2sp_task& task) {
                             // Marks just the block of the play position as checked, which must be
                             // enough to release the read while the other blocks stay unchecked.
                             file_info_add_check_done_range(task.data.file, {8, BLOCK_UNITS});
                             return SUCCESS;
                           }),
            SUCCESS);
  ASSERT_TRUE(test::wait_until([&] { return read->code != -1; }));
  EXPECT_TRUE(answered_with(*read, SUCCESS));
  EXPECT_EQ(read->bytes, content.substr(POSITION, 1000));
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

TEST_F(Playback, HoldsEachArrivingPieceAndForgetsABlockThatFailsItsCheck) {
  const std::string content = test::random_bytes(160 * DATA_UNIT_SIZE);
  test::scripted_server server = test::slow_server(content);
  const uint32_t id = start({.url = server.url()});
  ASSERT_TRUE(test::wait_for_task(id, [](const og_task_info& info) { return info.file_size != 0; }));
  result started = FAILURE;
  // Gives the task its playback record. Its own answer is not awaited, and the shared state keeps
  // the buffer alive should it still be open when playback stops.
  const auto read = start_read(id, 0, 1000, 1, started);
  ASSERT_EQ(started, SUCCESS);

  // The last block, far from every pipe, arrives from the origin and then fails its check.
  constexpr range LAST_BLOCK{156, 4};
  // Runs to the end of the content: 160 units less the first 156 leaves the block's 4. The index
  // is widened first so that the product is computed in 64 bits.
  const std::string block = content.substr(uint64_t{LAST_BLOCK.index} * DATA_UNIT_SIZE);
  // The whole sequence runs in one call on the core thread, so none of the thread's other work
  // comes between the arrival, the lookups and the failed check.
  ASSERT_EQ(with_p2sp_task(id,
                           [&](p2sp_task& task) {
                             range_data_buffer piece{.units = LAST_BLOCK,
                                                     .data_length = static_cast<uint32_t>(block.size()),
                                                     .buffer = data_buffer::unpooled(block.size())};
                             std::ranges::copy(bytes_of(block), piece.buffer.bytes().begin());
                             dm_put_data(task.data, std::move(piece), *task.data.corrections.origin);
                             buffer_list held;
                             EXPECT_EQ(vdm_dm_get_data_buffer_by_range(task, LAST_BLOCK, held), SUCCESS);
                             std::string copied;
                             // The range may come back in several buffers, so they are joined
                             // before comparing.
                             for (const range_data_buffer& part : held) copied += text_of(part.data());
                             EXPECT_EQ(copied, block);

                             // The units leave the file's records before the failure is reported
                             // through the callback; after it playback must no longer offer the
                             // block it handed out a moment ago.
                             file_info_delete_range(task.data.file, LAST_BLOCK);
                             task.data.file.callbacks.block_check(LAST_BLOCK, false);
                             held.clear();
                             EXPECT_EQ(vdm_dm_get_data_buffer_by_range(task, LAST_BLOCK, held),
                                       VOD_RANGE_NOT_BUFFERED);
                             return SUCCESS;
                           }),
            SUCCESS);
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
  test::end_task(id);
}

// Records are as many as the tasks played; the download positions that players follow are two.
TEST_F(Playback, PlaysElevenTasksAtOnceAndFollowsTheDownloadOfTwo) {
  constexpr uint64_t SIZE = 300'000;
  test::nginx server;
  // Lets all eleven tasks run side by side.
  ASSERT_EQ(og_set_max_tasks(11), SUCCESS);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 11; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    ids.push_back(start({.url = server.put(name, test::random_bytes(SIZE)), .name = name}));
  }
  for (const uint32_t id : ids) {
    ASSERT_TRUE(
        test::wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));
    std::string bytes;
    // The read is what makes a task a played one, so after this loop eleven of them are being
    // played.
    EXPECT_EQ(read_at(id, 0, bytes), SUCCESS) << id;
  }
  const auto position_of = [](uint32_t id, uint64_t& position) {
    return tm_post_function([&] { return vdm_vod_get_download_position(id, position); });
  };
  uint64_t position = 0;
  // The first two tasks asked about take the two places, and the third is refused. Stopping the
  // first gives its place up, after which the third gets an answer.
  EXPECT_EQ(position_of(ids[0], position), SUCCESS);
  EXPECT_EQ(position, SIZE);
  EXPECT_EQ(position_of(ids[1], position), SUCCESS);
  EXPECT_EQ(position_of(ids[2], position), FAILURE);
  ASSERT_EQ(tm_post_function([&] { return vdm_vod_stop_task(ids[0]); }), SUCCESS);
  EXPECT_EQ(position_of(ids[2], position), SUCCESS);
  // The first task was stopped above already, so the results are not looked at.
  for (const uint32_t id : ids) ignore_result(tm_post_function([id] { return vdm_vod_stop_task(id); }));
}

TEST_F(Playback, AnswersThePostedCallsOnTheCoreThread) {
  test::nginx server;
  const std::string content = test::random_bytes(1'000'000);
  const uint32_t id = start({.url = server.put("file.bin", content)});
  ASSERT_TRUE(
      test::wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));

  std::string bytes(5000, '\0');
  vod_call_block read{.task_id = id, .position = 1000, .length = bytes.size(), .buffer = writable(bytes)};
  // A deferred call is answered through the posted call that the handler receives, so this returns
  // only with the read's own result, and the block and its buffer may be locals.
  ASSERT_EQ(tm_post_deferred([&](posted_call call) { vdm_vod_read_file_handle(call, read); }), SUCCESS);
  EXPECT_EQ(read.length, bytes.size());
  EXPECT_EQ(bytes, content.substr(1000, 5000));
  // One byte over the limit, the smallest length that must be refused.
  std::string more(VOD_MAX_READ + 1, '\0');
  vod_call_block too_long{.task_id = id, .length = more.size(), .buffer = writable(more)};
  EXPECT_EQ(tm_post_deferred([&](posted_call call) { vdm_vod_read_file_handle(call, too_long); }),
            VOD_READ_TOO_LONG);

  constexpr uint32_t TEN_MIB = 10 * 1024 * 1024;
  // The rows run in order and each builds on the state the earlier ones left. While the task
  // plays, the buffer of 10 MiB can be neither resized nor freed; after "stop" it is freed,
  // reports 0 as allocated, takes 5 MiB as its new size and is then set back to 10 MiB. Moving a
  // row changes what its handler must answer.
  const struct {
    const char* name;
    result (*handler)(vod_call_block&);
    vod_call_block block;
    result code;
    std::optional<uint32_t> value;  // what the handler leaves in the block
  } calls[] = {
      {"buffer size", vdm_get_vod_buffer_size_handle, {}, SUCCESS, TEN_MIB},
      {"resize while playing", vdm_set_vod_buffer_size_handle, {.value = TEN_MIB / 2}, VOD_TASK_PLAYING, {}},
      {"allocated", vdm_is_vod_buffer_allocated_handle, {}, SUCCESS, 1},
      {"buffer time", vdm_set_vod_buffer_time_handle, {.value = 20}, SUCCESS, {}},
      {"percent", vdm_get_vod_buffer_percent_handle, {.task_id = id}, SUCCESS, 100},
      {"finished", vdm_vod_is_download_finished_handle, {.task_id = id}, SUCCESS, 1},
      {"bit rate", vdm_get_vod_bitrate_handle, {.task_id = id}, VOD_BITRATE_UNKNOWN, {}},
      {"report", vdm_vod_report_handle, {.task_id = id}, SUCCESS, {}},
      {"report of a task not played", vdm_vod_report_handle, {.task_id = id + 1}, VOD_NO_RECORD, {}},
      {"free while playing", vdm_free_vod_buffer_handle, {}, VOD_TASK_PLAYING, {}},
      {"stop", vdm_stop_vod_handle, {.task_id = id}, SUCCESS, {}},
      {"free", vdm_free_vod_buffer_handle, {}, SUCCESS, {}},
      {"allocated once freed", vdm_is_vod_buffer_allocated_handle, {}, SUCCESS, 0},
      {"resize", vdm_set_vod_buffer_size_handle, {.value = TEN_MIB / 2}, SUCCESS, {}},
      {"new size", vdm_get_vod_buffer_size_handle, {}, SUCCESS, TEN_MIB / 2},
      {"size back", vdm_set_vod_buffer_size_handle, {.value = TEN_MIB}, SUCCESS, {}},
  };
  // Copied, since the table is constant and a handler writes its value into the block it is given.
  for (auto call : calls) {
    SCOPED_TRACE(call.name);
    EXPECT_EQ(tm_post_function([&] { return call.handler(call.block); }), call.code);
    // Rows without a value check the result code alone.
    if (call.value) {
      EXPECT_EQ(call.block.value, *call.value);
    }
  }

  // The player server as the engine's start and stop would run it.
  vod_call_block listen{};
  // The fixture's playback already has the server listening, so it is stopped before the first
  // start here; the second start below must fail because of the first.
  ASSERT_EQ(tm_post_function([&] { return http_server_stop_handle(listen); }), SUCCESS);
  ASSERT_EQ(tm_post_function([&] { return http_server_start_handle(listen); }), SUCCESS);
  EXPECT_EQ(tm_post_function([&] { return http_server_start_handle(listen); }), FAILURE) << "it listens";
  // The port is the one that the start left in the block. No task has the id 77, so the answer has
  // to be the server's own 404, and -i puts its status line into the output.
  const auto missing = test::run_command(
      {test::find_program("curl"), "-s", "-i", "http://127.0.0.1:" + std::to_string(listen.value) + "/77/0"});
  EXPECT_NE(missing.output.find("HTTP/1.1 404 File not found"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace dravex
