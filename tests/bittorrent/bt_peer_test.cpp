// Torrent tasks that take their data from peers, with the origin-only setting cleared inside the engine:
// real seeders on loopback, and a scripted peer that lies. What a task finishes holds the torrent's bytes.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_boundary_record.h"
#include "bittorrent/bt_task.h"
#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/settings.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "formats/torrent_parser.h"
#include "platform/codecs/gcid.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/sha1.h"
#include "platform/os/address.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/loopback_listener.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Sizes that fit no unit and no piece, so that pieces straddle the files.
const std::vector<std::pair<std::string, size_t>> FILES{
    {"a.bin", 1'000'003}, {"b.bin", 150'001}, {"c.bin", 700'009}};

class BtPeers : public testing::Test {
 protected:
  BtPeers() { start_engine(); }
  ~BtPeers() override { og_uninit(); }

  static void start_engine() {
    EXPECT_EQ(og_init(0), SUCCESS);
    admit_peers();
  }

  uint32_t create(const std::string& torrent, const std::vector<uint32_t>& indexes,
                  const temp_dir* into = nullptr) {
    return start_bt_task(torrent, indexes, (into != nullptr ? into : &save)->path());
  }

  // As if the hub had answered for each sub-file, in index order.
  static void give_hub_ids(uint32_t id, const std::vector<bt_hub_ids>& ids) {
    EXPECT_EQ(tm_post_function([&] {
                download_task* task = nullptr;
                DRAVEX_TRY(tm_get_task_by_id(id, task));
                for (uint32_t index = 0; index < ids.size(); ++index)
                  static_cast<bt_task&>(*task).sub_files.at(index).hub = ids[index];
                return SUCCESS;
              }),
              SUCCESS);
  }

  static void add_peer(uint32_t id, uint16_t port) {
    EXPECT_EQ(tm_post_function([id, port] {
                download_task* task = nullptr;
                DRAVEX_TRY(tm_get_task_by_id(id, task));
                return bt_add_bt_peer_resource(*task, *ka_inet_aton("127.0.0.1"), port);
              }),
              SUCCESS);
  }

  static og_task_info info_of(uint32_t id) { return task_info_of(id); }

  // Whether the task has a pipe to a peer in the state; when it has, `then` runs on its connect manager at
  // once.
  static bool has_peer_pipe(uint32_t id, pipe_state state, void (*then)(connect_manager&) = nullptr) {
    return tm_post_function([&] {
             download_task* task = nullptr;
             DRAVEX_TRY(tm_get_task_by_id(id, task));
             connect_manager& connections = static_cast<bt_task&>(*task).connections;
             const auto in_state = [state](const pipe_ptr& pipe) { return pipe->state == state; };
             if (std::ranges::none_of(connections.peers.working, in_state) &&
                 std::ranges::none_of(connections.peers.connecting, in_state))
               return FAILURE;
             if (then != nullptr) then(connections);
             return SUCCESS;
           }) == SUCCESS;
  }

  static bt_file_info_for_user file_of(uint32_t id, uint32_t index) {
    bt_file_info_for_user record{};
    for (uint32_t code = 1; code != SUCCESS;) code = og_get_bt_file_info(id, index, &record);
    return record;
  }

  static void remove(uint32_t id) {
    EXPECT_EQ(og_stop_task(id), SUCCESS);
    EXPECT_EQ(og_delete_task(id), SUCCESS);
  }

  // Every file of FILES under the folder holds the torrent's bytes.
  static void expect_all_files(const torrent_files& made, const std::string& folder) {
    for (size_t index = 0; index < FILES.size(); ++index)
      EXPECT_EQ(read_file(folder + "/" + FILES[index].first), made.contents[index]) << index;
  }

  static bool ends_in(uint32_t id, uint32_t state, std::chrono::seconds limit = std::chrono::seconds{120}) {
    return wait_until([&] { return info_of(id).state == state; }, limit);
  }

  temp_dir source;
  temp_dir save;
};

TEST_F(BtPeers, DownloadsTheSelectedFilesFromASeederAcrossARestart) {
  const torrent_files made = make_torrent(source, FILES);
  const uint16_t port = free_port();
  const auto seeder = start_aria2_seeder(source.path(), made.torrent, port);
  uint32_t id = create(made.torrent, {0, 2});
  add_peer(id, port);
  ASSERT_TRUE(wait_until([&] { return info_of(id).downloaded_size > 300'000; }));

  // The engine goes down in the middle; the next run resumes from what it had written.
  og_uninit();
  start_engine();
  id = create(made.torrent, {0, 2});
  add_peer(id, port);
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code;
  EXPECT_EQ(read_file(save / made.title + "/a.bin"), made.contents[0]);
  EXPECT_EQ(read_file(save / made.title + "/c.bin"), made.contents[2]);
  for (const std::string name : {"b.bin", "b.bin.tud", "b.bin.tud.cfg", "a.bin.tud", "c.bin.tud.cfg"})
    EXPECT_FALSE(std::filesystem::exists(save / made.title + "/" + name)) << name;

  // The bytes of the unselected file that verified its neighbours go with the task's files, the finished ones
  // among them, and so does their folder once it is empty.
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_remove_task_tmp_file(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_TRUE(wait_until([&] {
    if (!std::filesystem::exists(save / made.title)) return true;
    for (const auto& entry : std::filesystem::directory_iterator(save / made.title)) {
      if (entry.path().extension() == ".tmp" || entry.path().extension() == ".cfg") return false;
    }
    return true;
  }));
}

// Once every selected file has finished, no piece is verified from the piece-boundary file again: it goes
// with its record when the task closes, and the finished files stay.
TEST_F(BtPeers, DropsThePieceBoundaryFileOnceEveryFileHasFinished) {
  const torrent_files made = make_torrent(source, FILES);
  const node_peer peer{"honest", source, made};
  const uint32_t id = create(made.torrent, {0, 2});
  add_peer(id, peer.port());
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << peer.log();
  const std::string folder = save / made.title;
  const auto boundary_files = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      count += entry.path().string().ends_with(".tmp") || entry.path().string().ends_with(".tmp.cfg");
    return count;
  };
  EXPECT_EQ(boundary_files(), 2U);
  remove(id);
  EXPECT_TRUE(wait_until([&] { return boundary_files() == 0; }));
  EXPECT_EQ(read_file(folder + "/a.bin"), made.contents[0]);
  EXPECT_EQ(read_file(folder + "/c.bin"), made.contents[2]);
}

// Each peer breaks the protocol in its own way; the engine hangs up on it and keeps nothing that it sent.
TEST_F(BtPeers, HangsUpOnAPeerThatBreaksTheWireAndStoresNothingOfIt) {
  const torrent_files made = make_torrent(source, {{"x.bin", 300'000}});
  for (const std::string scenario : {"bad_first", "short_piece", "wrong_length"}) {
    SCOPED_TRACE(scenario);
    const node_peer peer{scenario, source, made};
    const temp_dir folder;
    const uint32_t id = create(made.torrent, {0}, &folder);
    add_peer(id, peer.port());
    EXPECT_TRUE(peer.has_said(R"("event":"closed")")) << peer.log();
    EXPECT_EQ(uint64_t{info_of(id).downloaded_size}, 0U);
    EXPECT_EQ(og_stop_task(id), SUCCESS);
    EXPECT_EQ(og_remove_task_tmp_file(id), SUCCESS);
    EXPECT_EQ(og_delete_task(id), SUCCESS);
  }
}

// A peer that sends a corrupt block gets the piece refused; it can still fetch a verified block from us,
// and an honest peer, which announces its pieces with have-all, brings the task to the torrent's bytes.
TEST_F(BtPeers, RefusesACorruptPieceServesVerifiedBlocksAndFinishesFromAnHonestPeer) {
  const torrent_files made = make_torrent(source, {{"x.bin", 400'000}, {"y.bin", 200'000}});
  const node_peer liar{"liar", source, made};
  const uint32_t id = create(made.torrent, {0, 1});
  add_peer(id, liar.port());
  ASSERT_TRUE(liar.has_said(R"("event":"corrupted")")) << liar.log();
  ASSERT_TRUE(liar.has_said(R"("event":"fetched")")) << liar.log();
  EXPECT_NE(liar.log().find(R"("ok":true)"), std::string::npos) << liar.log();
  EXPECT_NE(info_of(id).state, OG_TASK_SUCCESS);

  const node_peer honest{"honest", source, made};
  add_peer(id, honest.port());
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << honest.log();
  EXPECT_NE(honest.log().find(R"("fast":true)"), std::string::npos) << honest.log();
  EXPECT_EQ(read_file(save / made.title + "/x.bin"), made.contents[0]);
  EXPECT_EQ(read_file(save / made.title + "/y.bin"), made.contents[1]);
}

// Pieces announced one by one add up to the units that they hold whole, wherever a unit spans several.
TEST_F(BtPeers, DownloadsFromAPeerThatAnnouncesItsPiecesOneByOne) {
  const torrent_files made = make_torrent(source, FILES);
  const node_peer peer{"haves", source, made};
  const uint32_t id = create(made.torrent, {0, 1, 2});
  add_peer(id, peer.port());
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << peer.log();
  expect_all_files(made, save / made.title);
}

// A peer that takes the connection and never answers our handshake does not hold the pipe.
TEST_F(BtPeers, HangsUpOnAPeerThatNeverAnswersTheHandshake) {
  const torrent_files made = make_torrent(source, {{"x.bin", 300'000}});
  loopback_listener mute;
  const uint32_t id = create(made.torrent, {0});
  add_peer(id, mute.port());
  ASSERT_EQ(mute.read(68).size(), 68U);
  const fast_clock hurried{60};
  EXPECT_TRUE(wait_until([&] { return !has_peer_pipe(id, pipe_state::connected); }));
}

// A peer that has nothing at first hears that we are interested all the same, however it says so, and
// unchokes us when its pieces come.
TEST_F(BtPeers, AsksAPeerThatStartsEmptyAndThenAnnouncesItsPieces) {
  const torrent_files made = make_torrent(source, {{"x.bin", 300'000}});
  for (const std::string how : {"bitfield", "have_none", "silent"}) {
    SCOPED_TRACE(how);
    const temp_dir folder;
    const temp_dir into;
    const node_peer peer{"late", folder, made, {how}};
    const uint32_t id = create(made.torrent, {0}, &into);
    add_peer(id, peer.port());
    EXPECT_TRUE(ends_in(id, OG_TASK_SUCCESS, std::chrono::seconds{30}))
        << info_of(id).error_code << peer.log();
    EXPECT_TRUE(read_file(into / made.title + "/x.bin") == made.contents[0]);
    remove(id);
  }
}

// What a peer can give us is worked out anew when the files we want change; the peer hears that we want.
TEST_F(BtPeers, SaysItIsInterestedWhenItWorksOutAnewWhatAPeerCanGive) {
  const torrent_files made = make_torrent(source, {{"x.bin", 300'000}});
  const node_peer peer{"unasked", source, made};
  const uint32_t id = create(made.torrent, {0});
  add_peer(id, peer.port());
  ASSERT_TRUE(peer.has_said(R"("event":"unchoked")")) << peer.log();
  ASSERT_TRUE(wait_until([&] {
    return has_peer_pipe(id, pipe_state::downloading, cm_update_pipe_can_download_range);
  })) << peer.log();
  EXPECT_TRUE(peer.has_said(R"("event":"interested")")) << peer.log();
}

// The peer has announced nothing, so the first file gets nothing and is set aside as slow: when the next one
// opens, what the peer can give is worked out anew, and the peer hears that we want.
TEST_F(BtPeers, SaysItIsInterestedWhenTheNextFileOpens) {
  const torrent_files made = make_torrent(source, {{"x.bin", 300'000}, {"y.bin", 200'000}});
  const node_peer peer{"unasked", source, made};
  const uint32_t id = create(made.torrent, {0, 1});
  ASSERT_TRUE(wait_until([&] { return file_of(id, 0).status == 1U; }));  // open before the peer comes
  add_peer(id, peer.port());
  ASSERT_TRUE(wait_until([&] { return has_peer_pipe(id, pipe_state::downloading); })) << peer.log();
  EXPECT_EQ(peer.log().find(R"("event":"interested")"), std::string::npos) << peer.log();
  const fast_clock hurried{60};
  ASSERT_TRUE(wait_until([&] { return file_of(id, 0).status == 3U; })) << peer.log();
  EXPECT_TRUE(peer.has_said(R"("event":"interested")")) << peer.log();
}

// A piece that fails takes the units it shares with a neighbour that passed on them, and so the neighbour's
// verdict: the neighbour is checked again on the bytes fetched anew, and no file finishes with bytes that no
// piece was checked on. The peer spoils each block of the neighbour the second time it sends it.
TEST_F(BtPeers, AFailedPieceTakesTheVerdictOfTheNeighbourThatSharesItsUnits) {
  const torrent_files made = make_torrent(source, FILES);
  const struct {
    const char* name;
    uint32_t failed;
    uint32_t neighbour;
  } shapes[] = {{"the first unit", 0, 1}, {"inside a file", 5, 4}, {"over a file's end", 31, 30}};
  for (const auto& [name, failed, neighbour] : shapes) {
    SCOPED_TRACE(name);
    const temp_dir folder;
    const temp_dir into;
    const node_peer peer{"neighbour", folder, made, {std::to_string(failed), std::to_string(neighbour)}};
    const uint32_t id = create(made.torrent, {0, 1, 2}, &into);
    add_peer(id, peer.port());
    EXPECT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << peer.log();
    EXPECT_NE(peer.log().find(R"("event":"spoiled")"), std::string::npos) << peer.log();
    expect_all_files(made, into / made.title);
    remove(id);
  }
}

// b.bin lies inside the first piece, with the end of a.bin and the start of c.bin, which are not on disk:
// the piece cannot be checked, and b.bin, whatever its bytes, is not finished. It waits as a partial file
// until a peer brings the bytes and the piece passes.
TEST_F(BtPeers, AFileOnDiskIsFinishedOnlyOnceThePieceItSharesWithMissingFilesPasses) {
  const torrent_files made =
      make_torrent(source, {{"a.bin", 100 * 1024}, {"b.bin", 20 * 1024}, {"c.bin", 200 * 1024}}, 18);
  const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "its own bytes" : "other bytes");
    const temp_dir into;
    const std::string folder = into / made.title + "/";
    std::filesystem::create_directories(folder);
    write_file(folder + "b.bin", own ? made.contents[1] : std::string(20 * 1024, '\xAA'));
    const uint32_t id = create(made.torrent, {0, 1, 2}, &into);
    ASSERT_TRUE(wait_until([&] { return file_exists(folder + "b.bin.tud") || file_of(id, 1).status == 2; }));
    EXPECT_NE(file_of(id, 1).status, 2U);
    EXPECT_FALSE(file_exists(folder + "b.bin"));

    const temp_dir peer_folder;
    const node_peer peer{"honest", peer_folder, made};
    add_peer(id, peer.port());
    EXPECT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << peer.log();
    for (size_t index = 0; index < names.size(); ++index)
      EXPECT_EQ(read_file(folder + names[index]), made.contents[index]) << names[index];
    EXPECT_FALSE(file_exists(folder + "b.bin.tud"));
    remove(id);
  }
}

// Each piece is verified once its bytes are on the disk, not when its file is whole: the peer hears of it at
// once, and a bad piece is fetched again with the next range that the pipe asks for. The file is more than
// two such ranges long, and the peer holds back its last piece until both have happened.
TEST_F(BtPeers, VerifiesAndAnnouncesEachPieceAsItArrivesAndFetchesABadOneAgainAtOnce) {
  constexpr size_t SIZE = 20 * 1024 * 1024;
  const torrent_files made = make_torrent(source, {{"x.bin", SIZE}});
  const uint32_t last_piece = SIZE / (32 * 1024) - 1;
  const node_peer peer{"early", source, made, {std::to_string(last_piece), "3"}};
  const uint32_t id = create(made.torrent, {0});
  add_peer(id, peer.port());
  ASSERT_TRUE(peer.has_said(R"("event":"released")")) << peer.log();
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << peer.log();
  EXPECT_EQ(read_file(save / made.title + "/x.bin"), made.contents[0]);
}

// The middle file opens last: its units in the pieces that it shares with its neighbours came into the
// piece-boundary file while they were open, and are copied from there, so that every byte of the torrent is
// asked for once. Once the files have stopped, only the pieces that straddle files are still offered as
// verified: the others' bytes are no longer watched.
TEST_F(BtPeers, FetchesEachByteOnceAndOffersOnlyTheStraddlingPiecesOfStoppedFiles) {
  const torrent_files made = make_torrent(source, FILES);
  const node_peer peer{"counting", source, made};
  const uint32_t id = create(made.torrent, {0, 1, 2});
  add_peer(id, peer.port());
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << peer.log();
  expect_all_files(made, save / made.title);

  const std::string log = peer.log();
  const std::regex request{R"re("event":"request","index":(\d+),"offset":(\d+),"length":(\d+))re"};
  std::map<uint64_t, uint32_t> asked;  // by stream position
  uint64_t bytes = 0;
  for (auto line = std::sregex_iterator(log.begin(), log.end(), request); line != std::sregex_iterator();
       ++line) {
    const uint64_t position = std::stoull((*line)[1]) * 32 * 1024 + std::stoull((*line)[2]);
    ++asked[position];
    bytes += std::stoull((*line)[3]);
  }
  uint64_t total = 0;
  for (const auto& [name, size] : FILES) total += size;
  EXPECT_EQ(bytes, total);
  for (const auto& [position, times] : asked) EXPECT_EQ(times, 1U) << "at " << position;

  std::vector<bool> verified;
  ASSERT_EQ(tm_post_function([&] {
              download_task* task = nullptr;
              DRAVEX_TRY(tm_get_task_by_id(id, task));
              verified = static_cast<bt_task&>(*task).verified_pieces;
              return SUCCESS;
            }),
            SUCCESS);
  std::vector<bool> straddling(verified.size());
  uint64_t end = 0;
  for (const auto& [name, size] : FILES) {
    end += size;
    if (end % (32 * 1024) != 0 && end < total) straddling[end / (32 * 1024)] = true;
  }
  EXPECT_EQ(verified, straddling);
}

// The unselected middle file's bytes that verify its neighbours' pieces go to the piece-boundary file. While
// its writes fail nothing is recorded as kept, and the units are fetched again until a write succeeds.
TEST_F(BtPeers, FetchesABoundaryUnitAgainWhenItsWriteFails) {
  const torrent_files made = make_torrent(source, FILES);
  const node_peer peer{"honest", source, made};
  file_faults faults;
  faults.fail(file_op::WRITE, ".tmp", EIO);
  const uint32_t id = create(made.torrent, {0, 2});
  add_peer(id, peer.port());
  // Four units straddle the middle file, and each failing write is tried three times: more writes than that
  // are units fetched again. None of them uses up a slot.
  ASSERT_TRUE(wait_until([&] { return faults.count(file_op::WRITE, ".tmp") >= 4 * 3 * 2; }));
  for (const file_call& call : faults.calls()) {
    if (call.op == file_op::WRITE && call.path.ends_with(".tmp")) {
      EXPECT_EQ(call.offset, 0U);
    }
  }
  std::string record_path;
  for (const auto& entry : std::filesystem::directory_iterator(save / made.title)) {
    if (entry.path().string().ends_with(".tmp.cfg")) record_path = entry.path();
  }
  if (!record_path.empty()) {
    const std::string bytes = read_file(record_path);
    const auto record =
        decode_boundary_record({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->valid.empty());
  }
  EXPECT_NE(info_of(id).state, OG_TASK_SUCCESS);

  faults.heal();
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code;
  EXPECT_EQ(read_file(save / made.title + "/a.bin"), made.contents[0]);
  EXPECT_EQ(read_file(save / made.title + "/c.bin"), made.contents[2]);
}

// The hub's cid: the SHA-1 of 20 KiB at the start, at a third and at the end, or of a smaller file whole.
content_id cid_of(std::string_view content) {
  constexpr size_t SAMPLE = 20 * 1024;
  if (content.size() <= 3 * SAMPLE) return sha1_of(bytes_of(content));
  sha1_ctx digest;
  for (const size_t at : {size_t{0}, content.size() / 3, content.size() - SAMPLE})
    sha1_update(digest, bytes_of(content.substr(at, SAMPLE)));
  return sha1_finish(digest);
}

// Sub-files that the hub knows take their names only when their data is the hub's file as well; each wrong
// id fails its file alone, and the file whose ids are right finishes.
TEST_F(BtPeers, ASubFileWhoseDataIsNotTheHubsFileFails) {
  const std::vector<std::pair<std::string, size_t>> files{
      {"a.bin", 600'000}, {"b.bin", 500'000}, {"c.bin", 400'000}};
  const torrent_files made = make_torrent(source, files);
  std::vector<bt_hub_ids> ids;
  for (size_t index = 0; index < files.size(); ++index) {
    file_gcid hashes;
    ASSERT_EQ(ka_calc_file_gcid(source / made.title + "/" + files[index].first, hashes), SUCCESS);
    ids.push_back({.known = true, .cid = cid_of(made.contents[index]), .gcid = hashes.gcid});
  }
  ids[1].cid->front() ^= 0x01;
  ids[2].gcid->back() ^= 0x01;
  const uint32_t id = create(made.torrent, {0, 1, 2});
  give_hub_ids(id, ids);
  const node_peer peer{"honest", source, made};
  add_peer(id, peer.port());
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED)) << info_of(id).error_code << peer.log();
  const std::pair<uint32_t, uint32_t> outcomes[] = {
      {SUCCESS, 2}, {BT_ERR_CID_MISMATCH, 3}, {BT_ERR_GCID_MISMATCH, 3}};
  for (uint32_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    const bt_file_info_for_user record = file_of(id, index);
    EXPECT_EQ(record.error_code, outcomes[index].first);
    EXPECT_EQ(record.status, outcomes[index].second);
  }
  EXPECT_EQ(read_file(save / made.title + "/a.bin"), made.contents[0]);
  EXPECT_FALSE(file_exists(save / made.title + "/b.bin"));
  EXPECT_FALSE(file_exists(save / made.title + "/c.bin"));
}

// A sub-file whose hub gave block ids checks its blocks against them as they arrive. A block whose id is
// wrong fails every time, whoever sends it, and ends its file after the sixth failure; the files whose ids
// are right finish.
TEST_F(BtPeers, ABlockThatNeverMatchesTheHubsBlockIdEndsItsFile) {
  const std::vector<std::pair<std::string, size_t>> files{{"a.bin", 600'000}, {"b.bin", 500'000}};
  const torrent_files made = make_torrent(source, files);
  std::vector<bt_hub_ids> ids;
  for (size_t index = 0; index < files.size(); ++index) {
    file_gcid hashes;
    ASSERT_EQ(ka_calc_file_gcid(source / made.title + "/" + files[index].first, hashes), SUCCESS);
    bt_hub_ids& hub =
        ids.emplace_back(bt_hub_ids{.known = true, .cid = cid_of(made.contents[index]), .gcid = hashes.gcid});
    for (const content_id& block : hashes.part_hashes)
      hub.block_ids.insert(hub.block_ids.end(), block.begin(), block.end());
  }
  ids[0].block_ids[CID_SIZE] ^= 0x01;  // the second block's
  const uint32_t id = create(made.torrent, {0, 1});
  give_hub_ids(id, ids);
  // A peer is given up after five failures of its own: enough of them see the block fail six times.
  const temp_dir folders[3];
  std::vector<std::unique_ptr<node_peer>> peers;
  for (const temp_dir& folder : folders) {
    peers.push_back(std::make_unique<node_peer>("honest", folder, made));
    add_peer(id, peers.back()->port());
  }
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED)) << info_of(id).error_code;
  EXPECT_EQ(file_of(id, 0).error_code, BT_ERR_BLOCK_KEEPS_FAILING);
  EXPECT_EQ(file_of(id, 0).status, 3U);
  EXPECT_EQ(file_of(id, 1).error_code, SUCCESS);
  EXPECT_EQ(file_of(id, 1).status, 2U);
  EXPECT_FALSE(file_exists(save / made.title + "/a.bin"));
  EXPECT_EQ(read_file(save / made.title + "/b.bin"), made.contents[1]);
}

// Piece 1 lies inside the first unit of a 200 KB file, which peers hand over whole.
constexpr uint32_t SPOILED_PIECE = 1;

// Each of the peers sends that piece wrong every time. It cannot be had: after its sixth failure the file
// ends with that verdict, and the task with it, rather than fetching the piece for ever.
TEST_F(BtPeers, EndsTheFileOfAPieceThatEveryPeerSendsWrong) {
  const torrent_files made = make_torrent(source, {{"x.bin", 200'000}});
  const temp_dir folders[3];
  std::vector<std::unique_ptr<node_peer>> peers;
  const uint32_t id = create(made.torrent, {0});
  for (const temp_dir& folder : folders) {
    peers.push_back(std::make_unique<node_peer>("wrong", folder, made,
                                                std::vector<std::string>{std::to_string(SPOILED_PIECE)}));
    add_peer(id, peers.back()->port());
  }
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED)) << info_of(id).error_code;
  EXPECT_EQ(info_of(id).error_code, BT_ERR_TASK_FAILED);
  const bt_file_info_for_user record = file_of(id, 0);
  EXPECT_EQ(record.error_code, BT_ERR_BLOCK_KEEPS_FAILING);
  EXPECT_EQ(record.status, 3U);
  EXPECT_FALSE(file_exists(save / made.title + "/x.bin"));
}

// A peer alone to send a piece that keeps failing is blamed each time and given up on: the engine hangs up
// on it while the task goes on, and a peer that sends the piece right brings the task to the torrent's bytes.
TEST_F(BtPeers, HangsUpOnAPeerWhosePiecesKeepFailingAndFinishesFromAnother) {
  const torrent_files made = make_torrent(source, {{"x.bin", 200'000}});
  const temp_dir liar_folder;
  const node_peer liar{"wrong", liar_folder, made, {std::to_string(SPOILED_PIECE)}};
  const uint32_t id = create(made.torrent, {0});
  add_peer(id, liar.port());
  // The first close in its log is that of the probe that waited for it to listen.
  const auto hung_up = [&] {
    const std::string log = liar.log();
    const size_t greeted = log.find(R"("event":"handshake")");
    return greeted != std::string::npos && log.find(R"("event":"closed")", greeted) != std::string::npos;
  };
  ASSERT_TRUE(wait_until(hung_up)) << liar.log();
  EXPECT_EQ(info_of(id).state, OG_TASK_RUNNING) << info_of(id).error_code;

  const temp_dir honest_folder;
  const node_peer honest{"honest", honest_folder, made};
  add_peer(id, honest.port());
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS)) << info_of(id).error_code << honest.log();
  EXPECT_EQ(read_file(save / made.title + "/x.bin"), made.contents[0]);
}

}  // namespace
}  // namespace dravex::test
