// Torrent and magnet tasks as a host drives them in this configuration, where no peer is ever reached: they
// finish from what is on disk, and only from data that verifies.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <numeric>
#include <random>
#include <thread>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_boundary_record.h"
#include "bittorrent/bt_layout.h"
#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/torrent_maker.h"
#include "core/data_manager/cfg_file.h"
#include "formats/torrent_parser.h"
#include "platform/bytes.h"
#include "platform/codecs/base_n.h"
#include "platform/codecs/hex.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint32_t BY_DEFAULT = OG_NAMES_BY_DEFAULT;

// Sizes that fit no unit and no piece, so that pieces straddle the files.
const std::vector<std::pair<std::string, size_t>> FILES{
    {"a.bin", 100000}, {"b.bin", 150001}, {"c.bin", 70000}};

class BtTask : public testing::Test {
 protected:
  BtTask() { EXPECT_EQ(og_init(0), SUCCESS); }
  ~BtTask() override { og_uninit(); }

  uint32_t create(const std::string& torrent, const std::vector<uint32_t>& indexes) {
    return start_bt_task(torrent, indexes, save.path());
  }

  static void remove(uint32_t id) {
    ignore_result(result{og_stop_task(id)});
    EXPECT_EQ(og_delete_task(id), SUCCESS);
  }

  static og_task_info info_of(uint32_t id) { return task_info_of(id); }

  static bt_file_info_for_user file_of(uint32_t id, uint32_t index) {
    bt_file_info_for_user record{};
    for (uint32_t code = 1; code != SUCCESS;) code = og_get_bt_file_info(id, index, &record);
    return record;
  }

  static bool ends_in(uint32_t id, uint32_t state) {
    return wait_until([&] { return info_of(id).state == state; });
  }

  // "<name>.tud" with a record that says every unit is written.
  void place_resumable(const std::string& title, const std::string& name, const std::string& content) {
    const std::string data = save / title + "/" + name + ".tud";
    write_file(data, content);
    cfg_record record{.file_size = content.size(), .is_temporary = true, .name = name + ".tud"};
    record.written.add({0, static_cast<uint32_t>((content.size() + 65535) / 65536)});
    const std::vector<uint8_t> bytes = encode_cfg(record);
    write_file(data + ".cfg", text_of(bytes));
  }

  temp_dir source;
  temp_dir save;
};

TEST_F(BtTask, SucceedsFromFilesInPlaceAndOtherwiseFailsEachFileAsSlow) {
  const torrent_files made = make_torrent(source, FILES);
  std::filesystem::copy(source / made.title, save / made.title);
  const uint32_t complete = create(made.torrent, {2, 0, 1});
  ASSERT_TRUE(ends_in(complete, OG_TASK_SUCCESS));
  for (uint32_t index = 0; index < FILES.size(); ++index) {
    EXPECT_EQ(file_of(complete, index).status, 2U);
    EXPECT_EQ(uint64_t{file_of(complete, index).written_size}, FILES[index].second);
  }
  uint32_t count = 3;
  std::array<uint32_t, 3> indexes{};
  EXPECT_EQ(og_get_bt_download_file_index(complete, &count, indexes.data()), SUCCESS);
  EXPECT_EQ(indexes, (std::array<uint32_t, 3>{0, 1, 2}));
  count = 2;
  EXPECT_EQ(og_get_bt_download_file_index(complete, &count, indexes.data()), TM_ERR_BUFFER_NOT_ENOUGH);
  EXPECT_EQ(count, 3U);
  bt_file_info_for_user record{};
  EXPECT_EQ(og_get_bt_file_info(complete, 7, &record), ZO_INVALID_FILE_INDEX);
  std::array<char, 64> directory{};
  std::array<char, 64> name{};
  uint32_t directory_size = directory.size();
  uint32_t name_size = name.size();
  ASSERT_EQ(
      og_get_bt_file_path_and_name(complete, 1, directory.data(), &directory_size, name.data(), &name_size),
      SUCCESS);
  EXPECT_EQ(std::string_view(directory.data()), made.title + "/");
  EXPECT_EQ(std::string_view(name.data()), "b.bin");
  // Each size comes back as its text's length, without the zero byte.
  EXPECT_EQ(directory_size, made.title.size() + 1);
  EXPECT_EQ(name_size, 5U);
  // Room for each without its zero byte is too little: both sizes come back as what they need.
  directory_size = static_cast<uint32_t>(made.title.size() + 1);
  name_size = 5;
  EXPECT_EQ(
      og_get_bt_file_path_and_name(complete, 1, directory.data(), &directory_size, name.data(), &name_size),
      BUFFER_OVERFLOW);
  EXPECT_EQ(directory_size, made.title.size() + 2);
  EXPECT_EQ(name_size, 6U);
  // The same torrent twice is refused.
  const std::string path = save.path() + "/";
  const uint32_t first = 0;
  uint32_t id = 0;
  EXPECT_EQ(og_create_bt_task(made.torrent.c_str(), static_cast<uint32_t>(made.torrent.size()), path.c_str(),
                              static_cast<uint32_t>(path.size()), &first, 1, BY_DEFAULT, &id),
            DT_ERR_ORIGIN_RESOURCE_EXIST);
  remove(complete);

  std::filesystem::remove_all(save / made.title);
  const fast_clock hurried{40};
  const uint32_t empty = create(made.torrent, {0, 2});
  ASSERT_TRUE(ends_in(empty, OG_TASK_FAILED));
  EXPECT_EQ(info_of(empty).error_code, BT_ERR_TASK_FAILED);
  for (const uint32_t index : {0U, 2U}) {
    EXPECT_EQ(file_of(empty, index).status, 3U);
    EXPECT_EQ(file_of(empty, index).error_code, BT_ERR_SUB_FILE_SLOW);
  }
}

TEST_F(BtTask, RefusesABadSelectionAndAServerForTheWholeTask) {
  const torrent_files made = make_torrent(source, FILES);
  const std::string path = save.path() + "/";
  const std::vector<std::vector<uint32_t>> selections{{2, 2}, {3}, {0, 1, 2, 0}};
  for (const auto& selection : selections) {
    uint32_t id = 0;
    EXPECT_EQ(og_create_bt_task(made.torrent.c_str(), static_cast<uint32_t>(made.torrent.size()),
                                path.c_str(), static_cast<uint32_t>(path.size()), selection.data(),
                                static_cast<uint32_t>(selection.size()), BY_DEFAULT, &id),
              ZO_INVALID_FILE_INDEX);
  }
  const scripted_server host{[](const scripted_request&) { return scripted_reply{}; }};
  const fast_clock hurried{20};
  const uint32_t id = create(made.torrent, {1});
  const std::string url = host.url("/b.bin");
  task_resource_info server{.kind = OG_RESOURCE_SERVER, .file_index = 0xFFFFFFFF};
  server.server = {.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
  EXPECT_EQ(og_add_task_resource(id, &server), CM_ERR_NO_CONNECT_MANAGER);
  // A server for one file is taken, and asked nothing: in this configuration only files on disk count.
  server.file_index = 1;
  EXPECT_EQ(og_add_task_resource(id, &server), SUCCESS);
  const uint32_t later = info_of(id).last_run_time + 20;
  ASSERT_TRUE(wait_until([&] { return info_of(id).last_run_time > later; }));
  EXPECT_TRUE(host.requests().empty());
}

struct naming_case {
  const char* name;
  std::vector<std::pair<std::string, size_t>> files;
  std::vector<std::string> twinned;  // with a "path.utf-8" twin
  std::vector<uint32_t> selected;
  std::array<result, 5> outcome;  // in each mode: as written, GBK, UTF-8, Big5, the UTF-8 fields
};

constexpr result MALFORMED = BT_ERR_MALFORMED;

// A UTF-8 torrent with a name that GBK and Big5 cannot hold, and without its UTF-8 twin: only a selected
// file needs a name in the task's mode, while the working names are guarded, selected or not, in every mode.
const std::vector<naming_case> naming_cases = {
    {"a name that some modes cannot hold, not selected",
     {{"ok.bin", 32768}, {"😀.bin", 20000}},
     {"ok.bin"},
     {0},
     {SUCCESS, SUCCESS, SUCCESS, SUCCESS, SUCCESS}},
    {"that name selected",
     {{"ok.bin", 32768}, {"😀.bin", 20000}},
     {"ok.bin"},
     {0, 1},
     {SUCCESS, BT_ERR_UTF8_TO_GBK, SUCCESS, BT_ERR_UTF8_TO_BIG5, BT_ERR_NO_UTF8_FIELD}},
    {"a working name beside it, neither selected",
     {{"ok.bin", 32768}, {"ok.bin.tud.cfg", 15000}, {"😀.bin", 20000}},
     {"ok.bin"},
     {0},
     {MALFORMED, MALFORMED, MALFORMED, MALFORMED, MALFORMED}},
    {"the working name selected",
     {{"ok.bin", 32768}, {"ok.bin.tud.cfg", 15000}, {"😀.bin", 20000}},
     {"ok.bin"},
     {0, 1},
     {MALFORMED, MALFORMED, MALFORMED, MALFORMED, BT_ERR_NO_UTF8_FIELD}},
};

TEST_F(BtTask, NeedsNamesInItsModeOnlyForTheSelectedFilesAndGuardsTheWorkingNamesOfAll) {
  const std::string path = save.path() + "/";
  for (const naming_case& test : naming_cases) {
    const std::string torrent = source / "named.torrent";
    write_file(torrent, declared_utf8(make_test_torrent(test.files, 5), test.twinned));
    for (uint32_t mode = OG_NAMES_AS_WRITTEN; mode <= OG_NAMES_FROM_UTF8_FIELDS; ++mode) {
      SCOPED_TRACE(std::string{test.name} + ", mode " + std::to_string(mode));
      uint32_t id = 0;
      EXPECT_EQ(og_create_bt_task(torrent.c_str(), static_cast<uint32_t>(torrent.size()), path.c_str(),
                                  static_cast<uint32_t>(path.size()), test.selected.data(),
                                  static_cast<uint32_t>(test.selected.size()), mode, &id),
                test.outcome[mode]);
      if (id != 0) remove(id);
    }
  }
}

TEST_F(BtTask, ResumedDataTakesItsRealNameOnlyWhenItVerifies) {
  const torrent_files made = make_torrent(source, FILES);
  std::filesystem::create_directories(save / made.title);
  for (size_t index = 0; index < FILES.size(); ++index) {
    std::string content = made.contents[index];
    if (index == 2) content[40000] ^= 0x01;  // inside a piece of its own
    place_resumable(made.title, FILES[index].first, content);
  }
  const fast_clock hurried{40};
  const uint32_t id = create(made.torrent, {0, 1, 2});
  ASSERT_TRUE(wait_until([&] { return file_of(id, 0).status == 2 && file_of(id, 1).status == 2; }));
  EXPECT_EQ(read_file(save / made.title + "/a.bin"), made.contents[0]);
  EXPECT_EQ(read_file(save / made.title + "/b.bin"), made.contents[1]);
  // Its record goes once its name is taken for good.
  EXPECT_TRUE(wait_until([&] { return !file_exists(save / made.title + "/a.bin.tud.cfg"); }));

  // All its bytes are there, so it is never slow; it waits for good data that never comes.
  const uint32_t later = info_of(id).last_run_time + 120;
  ASSERT_TRUE(wait_until([&] { return info_of(id).last_run_time > later; }));
  EXPECT_EQ(info_of(id).state, OG_TASK_RUNNING);
  EXPECT_EQ(file_of(id, 2).status, 1U);
  EXPECT_FALSE(file_exists(save / made.title + "/c.bin"));
  EXPECT_TRUE(file_exists(save / made.title + "/c.bin.tud"));

  // Removing the task's files takes what is unfinished and the files that it finished.
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_remove_task_tmp_file(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_FALSE(file_exists(save / made.title + "/c.bin.tud"));
  EXPECT_FALSE(file_exists(save / made.title + "/c.bin.tud.cfg"));
  EXPECT_FALSE(file_exists(save / made.title + "/a.bin"));
  EXPECT_FALSE(file_exists(save / made.title + "/b.bin"));
}

// Removing the task's files takes the folders that its sub-files made, once they are empty, a folder inside
// another first; a folder that still holds a file of the user's stays.
TEST_F(BtTask, RemovingTheFilesTakesTheSubFilesEmptiedFolders) {
  const torrent_files made = make_torrent(source, {{"disc1/a.bin", 150001}, {"top.bin", 100000}});
  const std::string title = save / made.title;
  write_file(title + "/notes.txt", "mine\n");
  const uint32_t id = create(made.torrent, {0, 1});
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(title + "/disc1"); }));
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_remove_task_tmp_file(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(title + "/disc1"));
  EXPECT_EQ(read_file(title + "/notes.txt"), "mine\n");
}

// A record that its data file cannot hold is refused: the file starts from nothing and shows it, so it ends
// as slow like any file without data, and the next file opens.
TEST_F(BtTask, AFileWhoseRecordIsRefusedStartsAfreshAndLetsTheOthersOpen) {
  // The first file ends on a piece's end: the second has no piece that the first one's bytes are needed for.
  const torrent_files made = make_torrent(source, {{"big.bin", 196608}, {"small.bin", 100000}});
  std::filesystem::create_directories(save / made.title);
  place_resumable(made.title, "big.bin", made.contents[0]);
  std::filesystem::resize_file(save / made.title + "/big.bin.tud", 100000);  // cut short by a full disk
  place_resumable(made.title, "small.bin", made.contents[1]);
  const fast_clock hurried{40};
  const uint32_t id = create(made.torrent, {0, 1});
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED));
  EXPECT_EQ(file_of(id, 0).status, 3U);
  EXPECT_EQ(file_of(id, 0).error_code, BT_ERR_SUB_FILE_SLOW);
  EXPECT_EQ(uint64_t{file_of(id, 0).written_size}, 0U);
  EXPECT_EQ(file_of(id, 1).status, 2U);
  EXPECT_EQ(read_file(save / made.title + "/small.bin"), made.contents[1]);
}

TEST_F(BtTask, AKillDuringVerificationEndsRightAfterARestart) {
  std::vector<std::pair<std::string, size_t>> files;
  files.reserve(8);
  for (int index = 0; index < 8; ++index) files.emplace_back("f" + std::to_string(index), 3'000'000 + index);
  const torrent_files made = make_torrent(source, files);
  std::filesystem::create_directories(save / made.title);
  for (size_t index = 0; index < files.size(); ++index)
    place_resumable(made.title, files[index].first, made.contents[index]);
  std::vector<uint32_t> all(files.size());
  std::iota(all.begin(), all.end(), 0);
  og_uninit();  // the children run their own engines
  std::mt19937 moments{17};
  for (int kill = 0; kill < 4; ++kill) {
    const auto moment = std::chrono::milliseconds{20 + moments() % 400};
    SCOPED_TRACE("killed after " + std::to_string(moment.count()) + " ms");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (og_init(0) != SUCCESS) ::_exit(3);
      create(made.torrent, all);
      std::this_thread::sleep_for(std::chrono::minutes{1});
      ::_exit(4);
    }
    std::this_thread::sleep_for(moment);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Each file is whole under its name, or still resumable.
    for (size_t index = 0; index < files.size(); ++index) {
      const std::string name = save / made.title + "/" + files[index].first;
      if (file_exists(name)) {
        EXPECT_EQ(read_file(name), made.contents[index]) << name;
      } else {
        EXPECT_TRUE(file_exists(name + ".tud") && file_exists(name + ".tud.cfg")) << name;
      }
    }
  }
  ASSERT_EQ(og_init(0), SUCCESS);
  const uint32_t id = create(made.torrent, all);
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS));
  for (size_t index = 0; index < files.size(); ++index) {
    EXPECT_EQ(read_file(save / made.title + "/" + files[index].first), made.contents[index]);
  }
}

TEST_F(BtTask, FailsASubFileWhoseNameCannotTakeItsDownloadSuffixes) {
  const std::string long_name(250, 'n');
  // b.bin ends on a piece's end, so that its pieces verify without the other file.
  const torrent_files made = make_torrent(source, {{"b.bin", 65536}, {long_name, 70000}});
  std::filesystem::create_directories(save / made.title);
  write_file(save / made.title + "/b.bin", made.contents[0]);
  const uint32_t id = create(made.torrent, {0, 1});
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED));
  EXPECT_EQ(file_of(id, 0).status, 2U);
  EXPECT_EQ(file_of(id, 1).status, 3U);
  EXPECT_EQ(file_of(id, 1).error_code, DM_ERR_TEXT_TOO_LONG);
  EXPECT_EQ(info_of(id).error_code, BT_ERR_TASK_FAILED);
}

TEST_F(BtTask, NeverRenamesOverAFileThatAppearedMeanwhile) {
  const torrent_files made = make_torrent(source, {{"only.bin", 300000}});
  std::filesystem::create_directories(save / made.title);
  place_resumable(made.title, "only.bin", made.contents[0]);
  const uint32_t id = create(made.torrent, {0});
  // The file is claimed by another program once the task has looked at the disk.
  write_file(save / made.title + "/only.bin", "someone else's");
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED));
  EXPECT_EQ(read_file(save / made.title + "/only.bin"), "someone else's");
  EXPECT_TRUE(file_exists(save / made.title + "/only.bin.tud.cfg"));
  EXPECT_EQ(file_of(id, 0).status, 3U);
}

// The units of the middle file that pieces shared with its neighbours hold, as an earlier run kept them.
void place_boundary_file(const std::string& data_path, const std::string& torrent,
                         const std::string& middle) {
  torrent_parser parsed;
  ASSERT_EQ(tp_parse_seed(torrent, {}, parsed), SUCCESS);
  bt_layout layout;
  ASSERT_EQ(make_bt_layout(parsed, layout), SUCCESS);
  boundary_record record;
  std::string slots;
  const auto [first, last] = *pieces_of_file(layout, 1);
  for (const uint32_t piece : {first, last}) {
    const sub_file_range units = units_in_file(layout, 1, piece_range(layout, piece));
    for (uint32_t unit = units.index; unit < units.end(); ++unit) {
      const uint32_t padded = sub_file_to_padded(layout, 1, {unit, 1}).index;
      if (range_list_is_include(record.valid, {padded, 1})) continue;
      std::string bytes = middle.substr(unit * 65536, 65536);
      bytes.resize(65536);
      slots += bytes;
      record.boundary.add({padded, 1});
      record.valid.add({padded, 1});
      record.slots.push_back({.unit = padded, .slot = record.slot_count++});
    }
  }
  const std::string name = data_path + str2hex(parsed.info_hash) + ".tmp";
  write_file(name, slots);
  const std::vector<uint8_t> bytes = encode_boundary_record(record);
  write_file(name + ".cfg", text_of(bytes));
}

TEST_F(BtTask, VerifiesPiecesSharedWithAnUnselectedFileFromTheBoundaryFile) {
  const torrent_files made = make_torrent(source, FILES);
  std::filesystem::create_directories(save / made.title);
  place_resumable(made.title, "a.bin", made.contents[0]);
  place_resumable(made.title, "c.bin", made.contents[2]);
  place_boundary_file(save / made.title + "/", made.torrent, made.contents[1]);
  const uint32_t id = create(made.torrent, {0, 2});
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS));
  EXPECT_EQ(read_file(save / made.title + "/a.bin"), made.contents[0]);
  EXPECT_EQ(read_file(save / made.title + "/c.bin"), made.contents[2]);
  // Nothing of the unselected file is made.
  EXPECT_FALSE(file_exists(save / made.title + "/b.bin"));
  EXPECT_FALSE(file_exists(save / made.title + "/b.bin.tud"));
}

class BtMagnet : public BtTask {
 protected:
  uint32_t create_magnet(const std::string& link) {
    const std::string path = save.path();
    uint32_t id = 0;
    EXPECT_EQ(og_create_bt_magnet_task(link.c_str(), static_cast<uint32_t>(link.size()), path.c_str(),
                                       static_cast<uint32_t>(path.size()), BY_DEFAULT, &id),
              SUCCESS);
    EXPECT_EQ(og_start_task(id), SUCCESS);
    return id;
  }

  static sha1_digest info_hash_of(const std::string& torrent) {
    torrent_parser parsed;
    EXPECT_EQ(tp_parse_seed(torrent, {.mode = conversion_mode::AS_WRITTEN}, parsed), SUCCESS);
    return parsed.info_hash;
  }
};

TEST_F(BtMagnet, FinishesFromATorrentInItsSavePathInEitherHashForm) {
  // big.bin ends on a piece's end: the file that the task leaves out holds none of its pieces.
  const torrent_files made = make_torrent(source, {{"big.bin", 196608}, {"tiny.txt", 100}});
  const sha1_digest hash = info_hash_of(made.torrent);
  std::filesystem::copy_file(made.torrent, save / (str2hex(hash) + ".torrent"));
  std::filesystem::copy(source / made.title, save / made.title);
  std::string base32;
  for (size_t bit = 0; bit < 160; bit += 5) {
    const uint32_t value =
        (uint32_t{hash[bit / 8]} << 8 | (bit / 8 + 1 < 20 ? hash[bit / 8 + 1] : 0)) >> (11 - bit % 8);
    base32 += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[value & 31];
  }
  for (const std::string& digits : {str2hex(hash), base32}) {
    SCOPED_TRACE(digits);
    const uint32_t id = create_magnet("magnet:?xt=urn:btih:" + digits + "&dn=set");
    ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS));
    EXPECT_EQ(file_of(id, 0).status, 2U);
    bt_file_info_for_user record{};
    EXPECT_EQ(og_get_bt_file_info(id, 1, &record), ZO_INVALID_FILE_INDEX);  // under 512 bytes: not taken
    remove(id);
  }
}

// In GBK, the default, a UTF-8 torrent's file whose name GBK cannot hold is left out like a tiny one.
TEST_F(BtMagnet, ChoosesNoFileWhoseNameItsCharacterSetCannotHold) {
  const made_torrent made = make_test_torrent({{"ok.bin", 32768}, {"😀.bin", 20000}}, 9);
  const std::string torrent = source / "set.torrent";
  write_file(torrent, declared_utf8(made, {}));
  const std::string hash = str2hex(info_hash_of(torrent));
  std::filesystem::copy_file(torrent, save / (hash + ".torrent"));
  write_file(save / made.title + "/ok.bin", made.contents[0]);
  const uint32_t id = create_magnet("magnet:?xt=urn:btih:" + hash);
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS));
  EXPECT_EQ(file_of(id, 0).status, 2U);
  bt_file_info_for_user record{};
  EXPECT_EQ(og_get_bt_file_info(id, 1, &record), ZO_INVALID_FILE_INDEX);
  remove(id);
}

TEST_F(BtMagnet, FailsCleanlyWhenNoFileIsWorthTaking) {
  const torrent_files made = make_torrent(source, {{"a.txt", 100}, {"b.txt", 300}});
  std::filesystem::copy_file(made.torrent, save / (str2hex(info_hash_of(made.torrent)) + ".torrent"));
  const uint32_t id = create_magnet("magnet:?xt=urn:btih:" + str2hex(info_hash_of(made.torrent)));
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED));
  EXPECT_EQ(info_of(id).error_code, BT_ERR_MAGNET_INIT_FAILED);
  remove(id);
  og_task_info gone{};
  EXPECT_NE(og_get_task_info(id, &gone), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
