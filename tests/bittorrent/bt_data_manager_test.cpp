// A torrent task's data side as its dispatcher sees it: what is offered to be fetched, and what a failed
// piece does to the peers that sent it and to its files. The task is built by hand, with no engine running.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bittorrent/bt_playback.h"
#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/kinds.h"
#include "platform/bytes.h"

namespace dravex::test {
namespace {

constexpr uint32_t WINDOW = 16384;  // units in 1 GiB

torrent_parser torrent_of(const std::vector<uint64_t>& sizes, uint32_t piece_length) {
  torrent_parser torrent;
  torrent.piece_length = piece_length;
  for (const uint64_t size : sizes) {
    torrent.files.push_back(
        {.name = "f" + std::to_string(torrent.files.size()), .offset = torrent.total_size, .size = size});
    torrent.total_size += size;
  }
  return torrent;
}

// Every file selected and waiting, none open.
void set_up(bt_task& task, const std::vector<uint64_t>& sizes, uint32_t piece_length) {
  task.torrent = torrent_of(sizes, piece_length);
  ASSERT_EQ(make_bt_layout(task.torrent, task.layout), SUCCESS);
  task.verified_pieces.assign(task.layout.piece_count, false);
  for (uint32_t index = 0; index < sizes.size(); ++index) {
    bt_sub_file& sub_file = task.sub_files[index];
    sub_file.index = index;
    sub_file.size = sizes[index];
    task.waiting.insert(bfm_waiting_key(sub_file));
  }
}

void open(bt_task& task, uint32_t index, const range_list& received) {
  bt_sub_file& sub_file = task.sub_files.at(index);
  task.waiting.erase(bfm_waiting_key(sub_file));
  sub_file.status = sub_file_status::DOWNLOADING;
  sub_file.phase = sub_file_phase::open;
  sub_file.file = std::make_unique<file_info>();
  sub_file.file->receiver.received = received;
  task.open_file = index;
}

TEST(BtDataManager, OffersASubFileAboveOneGibibyteAWindowAtATime) {
  const struct {
    const char* name;
    uint64_t size;
    range_list received;
    range_list offered;
  } cases[] = {
      {"1 GiB is offered whole", 1_GiB, {}, {{0, WINDOW}}},
      {"a byte more: the first window", 1_GiB + 1, {}, {{0, WINDOW}}},
      {"what the first window lacks", 3_GiB + 1, {{0, 100}}, {{100, WINDOW - 100}}},
      {"the next, once the first is whole", 3_GiB + 1, {{0, WINDOW + 5}}, {{WINDOW + 5, WINDOW - 5}}},
      {"the short last one", 3_GiB + 1, {{0, 3 * WINDOW}}, {{3 * WINDOW, 1}}},
      {"back to a unit dropped behind", 3_GiB + 1, {{0, 7}, {8, 2 * WINDOW}}, {{7, 1}}},
      {"nothing once all is there", 3_GiB + 1, {{0, 3 * WINDOW + 1}}, {}},
  };
  for (const auto& [name, size, received, offered] : cases) {
    SCOPED_TRACE(name);
    bt_task task;
    set_up(task, {size}, 4 * 1024 * 1024);
    open(task, 0, received);
    EXPECT_EQ(bdm_dispatcher_interface(task).get_uncomplete_range().ranges, offered);
  }
}

// A peer hears what we want again when a file above 1 GiB opens, and when its offered window moves: on to
// the next, or back to a unit dropped behind.
TEST(BtDataManager, RefreshesWhatPeersCanGiveWhenALargeFilesWindowMoves) {
  static uint32_t refreshes = 0;
  const pipe_kind kept = kind_of(pipe_type::bt);
  pipe_kind counting = kept;
  counting.close = [](std::unique_ptr<data_pipe> pipe) { pipe.reset(); };
  counting.update_can_download_range = [](data_pipe&) { ++refreshes; };
  register_pipe_kind(pipe_type::bt, counting);
  bt_task task;
  set_up(task, {3_GiB + 1}, 4 * 1024 * 1024);
  open(task, 0, {});
  resource peer{resource_type::bt};
  task.connections.peers.working.emplace_back(new data_pipe{pipe_type::bt, peer});
  task.connections.peers.working.back()->state = pipe_state::downloading;
  bdm_notify_start_file(task, task.sub_files.at(0));
  EXPECT_EQ(refreshes, 1U);

  const struct {
    const char* name;
    range_list received;
    uint32_t refreshes;
  } steps[] = {
      {"the first window lacks units", {{0, 100}}, 1},
      {"the next window", {{0, WINDOW + 5}}, 2},
      {"still the next", {{0, WINDOW + 9}}, 2},
      {"back to a unit dropped behind", {{0, 7}, {8, 2 * WINDOW}}, 3},
  };
  for (const auto& [name, received, expected] : steps) {
    SCOPED_TRACE(name);
    task.sub_files.at(0).file->receiver.received = received;
    EXPECT_FALSE(bdm_dispatcher_interface(task).get_uncomplete_range().ranges.empty());
    EXPECT_EQ(refreshes, expected);
  }
  task.connections.peers.working.clear();
  register_pipe_kind(pipe_type::bt, kept);
}

// The player's urgent units come in the player's order, and before the windows from where it reads. With no
// more units offered than there are pipes, a pipe that takes the back of what is offered takes the next.
TEST(BtDataManager, FetchesAPlayersUrgentUnitsFirstInTheirOrder) {
  static constexpr task_functions TORRENT_KIND{.kind = task_kind::BITTORRENT};
  constexpr uint32_t FIRST = 2;  // the played file's first padded unit
  bt_task task;
  task.functions = &TORRENT_KIND;
  task.dispatch.manager = &task.connections;  // which has no pipe
  set_up(task, {100000, 20_MiB}, 256 * 1024);
  open(task, 1, {});
  ASSERT_EQ(bdm_set_emerge_rangelist(task, 1, {{100, 3}, {310, 2}}), SUCCESS);
  const dispatcher_data_interface data = bdm_dispatcher_interface(task);
  ASSERT_TRUE(data.get_priority_range);
  range_list& received = task.sub_files.at(1).file->receiver.received;
  for (const uint32_t next : {100, 101, 102, 310, 311}) {
    SCOPED_TRACE(next);
    EXPECT_EQ(data.get_priority_range().ranges, (range_list{{FIRST + next, 1}}));
    received.add({next, 1});
  }
  const needed_ranges done = data.get_priority_range();
  EXPECT_TRUE(done.ranges.empty());
  EXPECT_TRUE(done.redispatch);  // the windows are handed out at once
  EXPECT_TRUE(task.corrections.priority.empty());
  EXPECT_EQ(data.get_uncomplete_range().ranges.front().index, FIRST + 103);

  // Once playback ends, what the player asked for is fetched in the file's own order.
  ASSERT_EQ(bdm_set_emerge_rangelist(task, 1, {{200, 3}}), SUCCESS);
  bdm_set_vod_mode(task, false);
  EXPECT_TRUE(data.get_priority_range().ranges.empty());
}

// Two files of 100000 bytes in pieces of 64 KiB: piece 0 is the first file's first unit (padded unit 0),
// piece 1 straddles the files in padded units 1 and 2.
class BtFailedPiece : public testing::Test {
 protected:
  BtFailedPiece() { set_up(task, {100000, 100000}, 65536); }

  void fail(uint32_t piece) {
    verify_job job;
    job.pieces.push_back({.piece = piece});
    job.verdicts.push_back(piece_verdict::failed);
    EXPECT_FALSE(bdm_take_verdicts(task, job, {}));
  }

  [[nodiscard]] const error_block* block_of(range units) {
    error_block_list* blocks = bdm_dispatcher_interface(task).get_error_range_block_list();
    if (blocks == nullptr) return nullptr;
    for (const error_block& block : *blocks)
      if (block.units == units) return &block;
    return nullptr;
  }

  bt_task task;
  resource peer{resource_type::bt};
  resource other{resource_type::bt};
};

TEST_F(BtFailedPiece, BlamesOnlyAPeerThatSentEveryUnitInDoubt) {
  const struct {
    const char* name;
    uint32_t piece;
    std::vector<std::pair<resource*, range>> sent;
    bool neighbour_finished;
    bool blamed;
  } cases[] = {
      {"it sent the piece", 0, {{&peer, {0, 1}}}, false, true},
      {"two sent it", 1, {{&peer, {1, 1}}, {&other, {2, 1}}}, false, false},
      {"the rest came earlier", 1, {{&peer, {1, 1}}}, false, false},
      {"the rest is a finished file's", 1, {{&peer, {1, 1}}}, true, true},
  };
  for (const auto& [name, piece, sent, neighbour_finished, blamed] : cases) {
    SCOPED_TRACE(name);
    task.corrections = {};
    peer.error_times = other.error_times = 0;
    task.sub_files.at(1).status = neighbour_finished ? sub_file_status::SUCCEEDED : sub_file_status::WAITING;
    for (const auto& [supplier, units] : sent) put_range_record(task.suppliers, *supplier, units);
    fail(piece);
    const error_block* block = block_of(piece == 0 ? range{0, 1} : range{1, 2});
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->suppliers, blamed ? supplier_list{&peer} : supplier_list{});
    EXPECT_EQ(peer.error_times, blamed ? 1U : 0U);
    EXPECT_EQ(other.error_times, 0U);
    // What was sent is judged: the units that come next are another delivery.
    EXPECT_TRUE(task.suppliers.records.empty());
  }
}

// A peer is given up after its fifth failed piece; the piece's sixth failure ends both its files, and the
// task forgets a peer that the connect manager destroys.
TEST_F(BtFailedPiece, GivesUpAPeerAndThenThePieceThatKeepsFailing) {
  for (uint32_t failure = 1; failure <= 5; ++failure) {
    put_range_record(task.suppliers, peer, {1, 2});
    fail(1);
  }
  EXPECT_TRUE(is_abandoned(peer));
  EXPECT_EQ(block_of({1, 2})->error_times, 5U);
  bdm_can_abandon_resource(task, peer);
  EXPECT_TRUE(block_of({1, 2})->suppliers.empty());
  for (const auto& [index, sub_file] : task.sub_files) EXPECT_EQ(sub_file.status, sub_file_status::WAITING);

  fail(1);
  EXPECT_EQ(block_of({1, 2}), nullptr);
  for (const auto& [index, sub_file] : task.sub_files) {
    SCOPED_TRACE(index);
    EXPECT_EQ(sub_file.status, sub_file_status::FAILED);
    EXPECT_EQ(sub_file.code, BT_ERR_BLOCK_KEEPS_FAILING);
  }
  EXPECT_TRUE(task.waiting.empty());
}

}  // namespace
}  // namespace dravex::test
