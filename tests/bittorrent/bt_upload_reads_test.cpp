// What a peer gets when it asks a torrent task for a block: the bytes from the write cache at once, those on
// disk read off the core thread, and bytes on their way to the disk once they are there. The task is built
// by hand on a loop with file workers.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bittorrent/bt_peer_pipe.h"
#include "bittorrent/bt_task_internal.h"
#include "platform/os/clock.h"
#include "support/files.h"
#include "support/running_loop.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t FILE_SIZE = 200000;  // four units, the last one short

std::string bytes_from(uint32_t seed, size_t length) {
  std::string bytes(length, '\0');
  for (size_t at = 0; at < length; ++at) bytes[at] = static_cast<char>((at * 7 + seed) % 251);
  return bytes;
}

// One file in pieces of a unit, open, with the units written so far in its data file.
class BtUploadReads : public testing::Test {
 protected:
  BtUploadReads() {
    loop.run([&] {
      task.torrent.piece_length = BT_UNIT_SIZE;
      task.torrent.files.push_back({.name = "f0", .offset = 0, .size = FILE_SIZE});
      task.torrent.total_size = FILE_SIZE;
      ASSERT_EQ(make_bt_layout(task.torrent, task.layout), SUCCESS);
      task.verified_pieces.assign(task.layout.piece_count, true);
      bt_sub_file& sub_file = task.sub_files[0];
      sub_file.size = FILE_SIZE;
      sub_file.status = sub_file_status::DOWNLOADING;
      sub_file.phase = sub_file_phase::open;
      sub_file.file = std::make_unique<file_info>();
      sub_file.file->path = folder.path() + "/";
      sub_file.file->name = "f0.tud";
      sub_file.file->receiver.received = {{0, 4}};
      task.open_file = 0;
      pipe.emplace(peer);
      core_thread = std::this_thread::get_id();
    });
  }
  ~BtUploadReads() override {
    loop.run([&] {
      task.uploads.clear();
      pipe.reset();
    });
  }

  file_info& info() { return *task.sub_files.at(0).file; }

  // Unit 0 and the units given are on disk.
  void write_units(const range_list& units) {
    loop.run([&] { range_list_add_range_list(info().written, units); });
    write_file(folder / "f0.tud",
               contents.substr(0, BT_UNIT_SIZE * (units.empty() ? 1 : units.back().end())));
  }

  struct answer {
    result code = FAILURE;
    std::string bytes;
    bool on_core_thread = false;
  };

  // On the core thread.
  result start(const bt_block& block, std::optional<answer>& got) {
    return bdm_bt_pipe_read_data_buffer(task, *pipe, block,
                                        [&, this](result code, std::span<const uint8_t> bytes) {
                                          got = answer{code, std::string{bytes.begin(), bytes.end()},
                                                       std::this_thread::get_id() == core_thread};
                                        });
  }

  // What the read answered, and whether it had answered before the call returned.
  result ask(const bt_block& block, std::optional<answer>& got, bool& at_once) {
    result asked = FAILURE;
    loop.run([&] {
      asked = start(block, got);
      at_once = got.has_value();
    });
    return asked;
  }

  bool answered(const std::optional<answer>& got) {
    return loop.run_until([&] { return got.has_value(); });
  }

  running_loop loop;
  temp_dir folder;
  const std::string contents = bytes_from(1, FILE_SIZE);
  bt_task task;
  bt_peer_resource peer;
  std::optional<bt_data_pipe> pipe;
  std::thread::id core_thread;
};

TEST_F(BtUploadReads, ServesWrittenBytesFromAFileWorkerAndCachedBytesAtOnce) {
  write_units({{0, 2}});
  // Unit 2 waits in the write cache with bytes that the disk does not have.
  const std::string cached = bytes_from(9, BT_UNIT_SIZE);
  loop.run([&] {
    range_data_buffer piece{
        .units = {2, 1}, .data_length = BT_UNIT_SIZE, .buffer = data_buffer::unpooled(BT_UNIT_SIZE)};
    std::copy(cached.begin(), cached.end(), piece.buffer.data());
    info().receiver.received.remove({2, 1});
    data_receiver_add_buffer(info().receiver, std::move(piece));
  });

  std::optional<answer> from_disk;
  bool at_once = true;
  ASSERT_EQ(ask({.piece = 1, .begin = 100, .length = 16384}, from_disk, at_once), SUCCESS);
  EXPECT_FALSE(at_once);
  ASSERT_TRUE(answered(from_disk));
  EXPECT_EQ(from_disk->code, SUCCESS);
  EXPECT_TRUE(from_disk->bytes == contents.substr(BT_UNIT_SIZE + 100, 16384));
  EXPECT_TRUE(from_disk->on_core_thread);

  std::optional<answer> from_cache;
  ASSERT_EQ(ask({.piece = 2, .begin = 16384, .length = 16384}, from_cache, at_once), SUCCESS);
  EXPECT_TRUE(at_once);
  EXPECT_TRUE(from_cache->bytes == cached.substr(16384, 16384));
}

TEST_F(BtUploadReads, ReadsBytesOnTheirWayToTheDiskOnceTheyAreThereAndRefusesUnverifiedPieces) {
  write_units({});
  std::optional<answer> got;
  bool at_once = true;
  // The file's short last unit, still being written.
  ASSERT_EQ(ask({.piece = 3, .begin = 0, .length = FILE_SIZE - 3 * BT_UNIT_SIZE}, got, at_once), SUCCESS);
  advance_clock(600ms);
  loop.run([] {});
  EXPECT_FALSE(got);
  write_units({{0, 4}});
  advance_clock(600ms);
  ASSERT_TRUE(answered(got));
  EXPECT_EQ(got->code, SUCCESS);
  EXPECT_TRUE(got->bytes == contents.substr(3 * BT_UNIT_SIZE));

  // A piece that fails while its block waits is not served after all.
  std::optional<answer> dropped;
  loop.run([&] { info().written.remove({1, 1}); });
  ASSERT_EQ(ask({.piece = 1, .begin = 0, .length = 16384}, dropped, at_once), SUCCESS);
  loop.run([&] { task.verified_pieces[1] = false; });
  advance_clock(600ms);
  ASSERT_TRUE(answered(dropped));
  EXPECT_EQ(dropped->code, FAILURE);
  std::optional<answer> never;
  EXPECT_EQ(ask({.piece = 1, .begin = 0, .length = 16384}, never, at_once), FAILURE);
  EXPECT_FALSE(never);
}

TEST_F(BtUploadReads, APipeThatGoesGetsNoAnswer) {
  write_units({{0, 2}});
  std::optional<answer> waiting;
  std::optional<answer> reading;
  loop.run([&] {
    EXPECT_EQ(start({.piece = 3, .begin = 0, .length = 100}, waiting), SUCCESS);
    EXPECT_EQ(start({.piece = 1, .begin = 0, .length = 100}, reading), SUCCESS);
    bdm_bt_pipe_clear_read_data_buffer(task, *pipe);
  });
  write_units({{0, 4}});
  advance_clock(600ms);

  // A pipe that closes while its read is on a file worker.
  std::optional<answer> in_flight;
  loop.run([&] {
    EXPECT_EQ(start({.piece = 2, .begin = 0, .length = 100}, in_flight), SUCCESS);
    pipe.reset();
  });
  EXPECT_TRUE(loop.run_until([&] { return task.uploads.empty(); }));
  advance_clock(600ms);
  loop.run([] {});
  EXPECT_FALSE(waiting);
  EXPECT_FALSE(reading);
  EXPECT_FALSE(in_flight);
}

}  // namespace
}  // namespace dravex::test
