// Torrent tasks through the manager over files that are already under the torrent's names: a file of
// another size is somebody else's and stays as it is, and one of the right size counts only once every piece
// it touches has passed.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/torrent_maker.h"
#include "platform/bytes.h"
#include "platform/codecs/sha1.h"
#include "platform/result.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// The bytes at each end of a large test file, where it shares its pieces with its neighbours; between
// them it is a hole, so that files above the verifier's job size cost little to make.
constexpr uint64_t EDGE_BYTES = 256_KiB;
// Past the 70 slow ticks that would end a file which receives nothing, at the tests' hurried clock.
constexpr std::chrono::seconds PAST_SLOW_LIMIT{3};

// Random bytes throughout in a small file; in a large one, at its two ends.
void write_sparse_file(const std::string& path, uint64_t size, uint64_t seed) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  const uint64_t head = std::min(size, size > 2 * EDGE_BYTES ? EDGE_BYTES : size);
  out << random_bytes(head, seed);
  if (head < size) {
    out.seekp(static_cast<std::streamoff>(size - EDGE_BYTES));
    out << random_bytes(EDGE_BYTES, seed + 1);
  }
}

// Read a mebibyte at a time: a file of the cut case is larger than a test should hold.
sha1_digest digest_of_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  sha1_ctx digest;
  std::vector<char> chunk(1_MiB);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    sha1_update(digest, {reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(in.gcount())});
  return sha1_finish(digest);
}

sha1_digest digest_of_zeros(uint64_t size) {
  sha1_ctx digest;
  const std::vector<uint8_t> chunk(1_MiB);
  for (uint64_t at = 0; at < size; at += chunk.size())
    sha1_update(digest, std::span{chunk}.first(std::min<uint64_t>(chunk.size(), size - at)));
  return sha1_finish(digest);
}

class BtFilesOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }
  void TearDown() override { EXPECT_EQ(quib_uninit(), 0u); }

  uint32_t create(const std::string& torrent, const std::vector<uint32_t>& indexes) {
    return create(torrent, indexes, save.path());
  }

  static uint32_t create(const std::string& torrent, const std::vector<uint32_t>& indexes,
                         const std::string& folder) {
    uint32_t id = 0;
    EXPECT_EQ(create(torrent, indexes, folder, id), 0u);
    return id;
  }

  static uint32_t create(const std::string& torrent, const std::vector<uint32_t>& indexes,
                         const std::string& folder, uint32_t& id) {
    ogm_create_task_param param{.type = OGM_TASK_BT};
    param.file_path = folder.c_str();
    param.file_path_length = static_cast<uint32_t>(folder.size());
    param.seed_path = torrent.c_str();
    param.seed_path_length = static_cast<uint32_t>(torrent.size());
    param.file_indexes = indexes.data();
    param.file_index_count = static_cast<uint32_t>(indexes.size());
    return quib_create_task(&param, &id);
  }

  static ogm_task_info info_of(uint32_t id) {
    ogm_task_info info{};
    EXPECT_EQ(quib_get_task_info(id, &info), 0u);
    return info;
  }

  // Waits for the task's end, and answers its last state.
  static ogm_task_info finish(uint32_t id) {
    EXPECT_TRUE(wait_until([&] {
      const uint32_t state = info_of(id).state;
      return state == OGM_STATE_SUCCESS || state == OGM_STATE_FAILED;
    }));
    return info_of(id);
  }

  static ogm_bt_file_info file_of(uint32_t id, uint32_t index) {
    ogm_bt_file_info file{};
    EXPECT_EQ(quib_get_bt_file_info(id, index, &file), 0u);
    return file;
  }

  temp_dir state_;
  temp_dir source;
  temp_dir save;
};

TEST_F(BtFilesOnDisk, LeavesAFileOfAnotherSizeAsItIsAndFailsItsFileAsNameTaken) {
  const torrent_files made = make_torrent(source, {{"a.bin", 300000}, {"b.bin", 150001}, {"c.bin", 70000}});
  const std::string folder = save / made.title + "/";
  std::filesystem::create_directories(folder);
  write_file(folder + "a.bin", "my own notes\n");
  write_file(folder + "b.bin", made.contents[1]);
  // b.bin shares a piece with each neighbour: the notes are not a's bytes, and c.bin is neither selected nor
  // on disk, so neither piece can be checked, and b.bin is not finished. It waits for their bytes as a
  // partial file with every byte it had, and as nothing can be fetched in this configuration, waits on: its
  // bytes are not known to be wrong, and it does not fail.
  const fast_clock hurried{40};
  const uint32_t id = create(made.torrent, {0, 1});
  ASSERT_TRUE(wait_until([&] { return file_of(id, 1).status == 1 && file_exists(folder + "b.bin.tud"); }));
  EXPECT_FALSE(wait_until([&] { return file_of(id, 1).status != 1; }, PAST_SLOW_LIMIT));
  EXPECT_EQ(info_of(id).state, OGM_STATE_RUNNING);
  EXPECT_EQ(file_of(id, 0).status, 3u);
  EXPECT_EQ(file_of(id, 0).fail_code, BT_ERR_SUB_FILE_NAME_TAKEN);
  EXPECT_EQ(read_file(folder + "a.bin"), "my own notes\n");
  EXPECT_FALSE(file_exists(folder + "a.bin.tud"));
  EXPECT_FALSE(file_exists(folder + "b.bin"));
  EXPECT_EQ(read_file(folder + "b.bin.tud"), made.contents[1]);

  // A destroy with the files takes what the task made, and leaves the notes that merely had a file's name.
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_EQ(read_file(folder + "a.bin"), "my own notes\n");
  EXPECT_FALSE(file_exists(folder + "b.bin.tud"));
  EXPECT_FALSE(file_exists(folder + "b.bin.tud.cfg"));
}

TEST_F(BtFilesOnDisk, ADestroyWithTheFilesTakesAFileThatTheTaskFinished) {
  const torrent_files made = make_torrent(source, {{"whole.bin", 300000}});
  const std::string folder = save / made.title + "/";
  std::filesystem::create_directories(folder);
  write_file(folder + "whole.bin", made.contents[0]);
  const uint32_t id = create(made.torrent, {0});
  ASSERT_EQ(finish(id).state, OGM_STATE_SUCCESS);
  EXPECT_EQ(file_of(id, 0).status, 2u);
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_FALSE(file_exists(folder + "whole.bin"));
}

TEST_F(BtFilesOnDisk, AFileOfTheRightSizeIsFinishedOnlyWhenItsPiecesVerify) {
  const torrent_files made = make_torrent(source, {{"a.bin", 200000}, {"b.bin", 300000}});
  const std::string folder = save / made.title + "/";
  std::filesystem::create_directories(folder);
  write_file(folder + "a.bin", std::string(200000, '\0'));
  std::string damaged = made.contents[1];
  damaged[100000] ^= 0x01;  // in the file's second unit
  write_file(folder + "b.bin", damaged);
  const fast_clock hurried{40};
  const uint32_t id = create(made.torrent, {0, 1});
  // Nothing can be fetched in this configuration: each file ends as slow, and the task with them.
  const ogm_task_info end = finish(id);
  EXPECT_EQ(end.state, OGM_STATE_FAILED);
  EXPECT_EQ(end.fail_code, BT_ERR_TASK_FAILED);
  for (const uint32_t index : {0u, 1u}) {
    EXPECT_EQ(file_of(id, index).status, 3u) << index;
    EXPECT_EQ(file_of(id, index).fail_code, BT_ERR_SUB_FILE_SLOW) << index;
  }
  // Neither keeps the final name. b.bin's partial file keeps the units whose pieces passed: not its first,
  // which holds the piece that it shares with the zeros, nor its second, which holds the damaged byte.
  EXPECT_FALSE(file_exists(folder + "a.bin"));
  EXPECT_FALSE(file_exists(folder + "b.bin"));
  EXPECT_EQ(uint64_t{file_of(id, 0).downloaded_size}, 0u);
  EXPECT_EQ(uint64_t{file_of(id, 1).downloaded_size}, 300000u - 2 * 65536u);
  EXPECT_EQ(read_file(folder + "b.bin.tud").substr(131072), made.contents[1].substr(131072));
}

struct disk_case {
  const char* name;
  std::vector<std::pair<std::string, uint64_t>> files;
  uint32_t piece_bits;
  std::vector<uint32_t> selected;
  std::vector<uint32_t> absent;  // not on disk
  bool finishes;
};

// Around the sizes where verification changes gear: files larger than one verification job, so that a piece
// straddles two files checked in different jobs, and a piece that a selected file shares with one that is
// not selected.
const std::vector<disk_case> files_on_disk = {
    {"five files of 40 MiB, 1 MiB pieces",
     std::vector(5, std::pair{std::string{}, 40_MiB + 7}),
     20,
     {0, 1, 2, 3, 4},
     {},
     true},
    {"five files of 40 MiB, 256 KiB pieces",
     std::vector(5, std::pair{std::string{}, 40_MiB + 7}),
     18,
     {0, 1, 2, 3, 4},
     {},
     true},
    {"a shared piece over a file that is not selected",
     {{"a.txt", 10000}, {"b.txt", 20000}, {"c.bin", 50_MiB}},
     18,
     {0, 2},
     {},
     true},
    {"a shared piece over a file that is nowhere",
     {{"a.txt", 10000}, {"b.txt", 20000}, {"c.bin", 50_MiB}},
     18,
     {0, 2},
     {1},
     false},
};

TEST_F(BtFilesOnDisk, FinishesEveryFileWhosePiecesVerifyAndKeepsTheBytesOfOneThatCannotBeChecked) {
  for (const disk_case& test : files_on_disk) {
    SCOPED_TRACE(test.name);
    const temp_dir torrents;
    const temp_dir folder;
    const std::string title = folder / "set";
    std::filesystem::create_directories(title);
    std::vector<std::string> names;
    std::vector<sha1_digest> digests;
    for (size_t index = 0; index < test.files.size(); ++index) {
      const std::string& name = test.files[index].first;
      const std::string path = title + "/" + (name.empty() ? "f" + std::to_string(index) : name);
      write_sparse_file(path, test.files[index].second, 2 * index + 1);
      names.push_back(path);
      digests.push_back(digest_of_file(path));
    }
    const std::string torrent = torrents / "set.torrent";
    const auto made = run_command({"mktorrent", "-l", std::to_string(test.piece_bits), "-a",
                                   "http://127.0.0.1:1/announce", "-o", torrent, title});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const uint32_t index : test.absent) std::filesystem::remove(names[index]);

    const fast_clock hurried{40};
    const uint32_t id = create(torrent, test.selected, folder.path());
    if (test.finishes) {
      EXPECT_EQ(finish(id).state, OGM_STATE_SUCCESS);
    } else {
      // Each file waits for the bytes that it shares with the missing one, and fails on no account.
      EXPECT_FALSE(wait_until(
          [&] {
            return std::ranges::any_of(test.selected,
                                       [&](uint32_t index) { return file_of(id, index).status >= 2; });
          },
          PAST_SLOW_LIMIT));
      EXPECT_EQ(info_of(id).state, OGM_STATE_RUNNING);
    }
    for (const uint32_t index : test.selected) {
      SCOPED_TRACE(names[index]);
      // Finished, or waiting or open, but never failed.
      EXPECT_EQ(file_of(id, index).status >= 2, test.finishes);
      EXPECT_NE(file_of(id, index).status, 3U);
      const std::string data = file_exists(names[index]) ? names[index] : names[index] + ".tud";
      EXPECT_EQ(digest_of_file(data), digests[index]);
    }
    // A file that is not selected is read where it lies, and nothing else.
    for (size_t index = 0; index < names.size(); ++index) {
      if (std::ranges::count(test.selected, index) != 0) continue;
      EXPECT_EQ(file_exists(names[index]), std::ranges::count(test.absent, index) == 0);
      if (file_exists(names[index])) {
        EXPECT_EQ(digest_of_file(names[index]), digests[index]);
      }
      EXPECT_FALSE(file_exists(names[index] + ".tud"));
    }
    ASSERT_EQ(quib_destroy_task(id, 0), 0u);
  }
}

// A torrent of one file of zeros, in pieces of `piece_length`: every piece has the same hash.
std::string zeros_torrent(const std::string& name, uint64_t size, uint64_t piece_length) {
  const sha1_digest piece = sha1_of(bytes_of(std::string(piece_length, '\0')));
  std::string pieces;
  for (uint64_t at = 0; at < size; at += piece_length) pieces.append(piece.begin(), piece.end());
  return "d8:announce27:http://127.0.0.1:1/announce4:infod6:lengthi" + std::to_string(size) + "e4:name" +
         std::to_string(name.size()) + ":" + name + "12:piece lengthi" + std::to_string(piece_length) +
         "e6:pieces" + std::to_string(pieces.size()) + ":" + pieces + "ee";
}

struct kept_case {
  const char* name;
  std::vector<std::pair<std::string, size_t>> files;  // made random, in 16 KiB pieces
  std::vector<uint32_t> selected;
  std::vector<uint32_t> finish;  // under their names, byte for byte
  result refused;                // the creation's answer
};

// A file with one wrong byte in a piece of its own, beside two right ones; and a torrent whose names are the
// first file's working names. Each file that is there keeps every byte under its name, or as its ".tud"
// while it waits for the bytes of its failed pieces, and nothing that is not byte-right finishes.
const std::vector<kept_case> kept_files = {
    {"one wrong byte, its file alone",
     {{"a.bin", 50000}, {"b.bin", 30000}, {"c.bin", 40000}},
     {0},
     {},
     SUCCESS},
    {"one wrong byte, all three",
     {{"a.bin", 50000}, {"b.bin", 30000}, {"c.bin", 40000}},
     {0, 1, 2},
     {1, 2},
     SUCCESS},
    {"working names, the first file alone",
     {{"a.bin", 50000}, {"a.bin.tud", 20000}, {"a.bin.tud.cfg", 15000}},
     {0},
     {},
     BT_ERR_MALFORMED},
    {"working names, all three",
     {{"a.bin", 50000}, {"a.bin.tud", 20000}, {"a.bin.tud.cfg", 15000}},
     {0, 1, 2},
     {},
     BT_ERR_MALFORMED},
};

TEST_F(BtFilesOnDisk, KeepsEveryByteOfAFileWithAFailedPieceOrAnotherFilesWorkingName) {
  for (const kept_case& test : kept_files) {
    SCOPED_TRACE(test.name);
    const temp_dir folder;
    const made_torrent made = make_test_torrent(test.files, 7);
    const std::string torrent = source / "set.torrent";
    write_file(torrent, made.torrent);
    const std::string title = folder / made.title + "/";
    std::filesystem::create_directories(title);
    std::vector<std::string> left = made.contents;
    left[0][100] ^= 0x01;
    for (size_t index = 0; index < left.size(); ++index)
      write_file(title + test.files[index].first, left[index]);

    const fast_clock hurried{40};
    uint32_t id = 0;
    ASSERT_EQ(create(torrent, test.selected, folder.path(), id), test.refused);
    if (test.refused == SUCCESS) {
      // Nothing can be fetched in this configuration: the file with the failed piece ends as slow.
      EXPECT_EQ(finish(id).state, OGM_STATE_FAILED);
      EXPECT_NE(file_of(id, 0).status, 2u);
      for (const uint32_t index : test.finish) {
        EXPECT_EQ(file_of(id, index).status, 2u) << index;
      }
    }
    for (size_t index = 0; index < left.size(); ++index) {
      const std::string name = title + test.files[index].first;
      SCOPED_TRACE(name);
      const bool finished = std::ranges::count(test.finish, index) != 0;
      const std::string data = file_exists(name) ? name : name + ".tud";
      ASSERT_TRUE(file_exists(data));
      EXPECT_EQ(digest_of_file(data), sha1_of(bytes_of(left[index])));
      if (finished) {
        EXPECT_EQ(data, name);
      }
    }
    if (id != 0) {
      ASSERT_EQ(quib_destroy_task(id, 0), 0u);
    }
  }
}

enum class under_the_name : uint8_t { folder, link_to_its_bytes, dangling_link, pipe, its_bytes };

struct entry_case {
  const char* name;
  under_the_name entry;
};

// Only a regular file under a torrent file's name can be that file. What else lies there is the user's: the
// task leaves it as it is, also when it destroys its files, and fails that file alone, as one of another
// size. A link is not followed to a place that the task does not own.
const std::vector<entry_case> entries_under_the_name = {
    {"a folder of the file's size", under_the_name::folder},
    {"a link to the file's bytes elsewhere", under_the_name::link_to_its_bytes},
    {"a link to nothing", under_the_name::dangling_link},
    {"a pipe under an empty file's name", under_the_name::pipe},
    {"the file's bytes", under_the_name::its_bytes},
};

TEST_F(BtFilesOnDisk, TakesOnlyARegularFileForAFileOfTheTorrent) {
  for (const entry_case& test : entries_under_the_name) {
    SCOPED_TRACE(test.name);
    const temp_dir folder;
    const temp_dir elsewhere;
    const std::string title = folder / "set/";
    const std::string name = title + "x.bin";
    std::filesystem::create_directories(title);
    uint64_t size = 4096;
    if (test.entry == under_the_name::folder) {
      write_file(name + "/inside.txt", "mine\n");
      struct stat status {};
      ASSERT_EQ(::stat(name.c_str(), &status), 0);
      size = static_cast<uint64_t>(status.st_size);
    } else if (test.entry == under_the_name::pipe) {
      size = 0;
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    }
    // y.bin ends on a piece's end, so that none of its pieces needs x.bin's bytes.
    const made_torrent made = make_test_torrent({{"y.bin", 2 * TEST_PIECE_LENGTH}, {"x.bin", size}}, 11);
    const std::string torrent = elsewhere / "set.torrent";
    write_file(torrent, made.torrent);
    write_file(title + "y.bin", made.contents[0]);
    const std::string target = elsewhere / "x.bin";
    if (test.entry == under_the_name::link_to_its_bytes) {
      write_file(target, made.contents[1]);
      std::filesystem::create_symlink(target, name);
    } else if (test.entry == under_the_name::dangling_link) {
      std::filesystem::create_symlink(elsewhere / "gone", name);
    } else if (test.entry == under_the_name::its_bytes) {
      write_file(name, made.contents[1]);
    }

    const uint32_t id = create(torrent, {0, 1}, folder.path());
    const bool finishes = test.entry == under_the_name::its_bytes;
    EXPECT_EQ(finish(id).state, finishes ? OGM_STATE_SUCCESS : OGM_STATE_FAILED);
    EXPECT_EQ(file_of(id, 0).status, 2u);
    EXPECT_EQ(read_file(title + "y.bin"), made.contents[0]);
    EXPECT_EQ(file_of(id, 1).status, finishes ? 2u : 3u);
    if (finishes) {
      EXPECT_EQ(read_file(name), made.contents[1]);
      ASSERT_EQ(quib_destroy_task(id, 0), 0u);
      continue;
    }
    EXPECT_EQ(file_of(id, 1).fail_code, BT_ERR_SUB_FILE_NAME_TAKEN);
    ASSERT_EQ(quib_destroy_task(id, 1), 0u);
    EXPECT_FALSE(file_exists(name + ".tud"));
    EXPECT_FALSE(file_exists(name + ".tud.cfg"));
    const auto kind = std::filesystem::symlink_status(name).type();
    switch (test.entry) {
      case under_the_name::folder:
        EXPECT_EQ(kind, std::filesystem::file_type::directory);
        EXPECT_EQ(read_file(name + "/inside.txt"), "mine\n");
        break;
      case under_the_name::link_to_its_bytes:
        EXPECT_EQ(std::filesystem::read_symlink(name), target);
        EXPECT_EQ(read_file(target), made.contents[1]);
        break;
      case under_the_name::dangling_link: EXPECT_EQ(kind, std::filesystem::file_type::symlink); break;
      case under_the_name::pipe: EXPECT_EQ(kind, std::filesystem::file_type::fifo); break;
      case under_the_name::its_bytes: break;
    }
  }
}

// A host that gives torrents' names in GBK or Big5 creates a task of a UTF-8 torrent whose files that it
// does not select have names that those cannot hold.
TEST_F(BtFilesOnDisk, ATaskInACharacterSetThatCannotHoldTheNamesOfUnselectedFilesRuns) {
  // The manager sets the engine's default when it starts the engine, with its first task.
  const made_torrent first = make_test_torrent({{"first.bin", 1000}}, 3);
  write_file(source / "first.torrent", first.torrent);
  write_file(save / "first.bin", first.contents[0]);
  ASSERT_EQ(finish(create(source / "first.torrent", {0})).state, OGM_STATE_SUCCESS);
  ASSERT_EQ(ogm_is_og_running(), 1u);

  const made_torrent made = make_test_torrent({{"ok.bin", 2 * TEST_PIECE_LENGTH}, {"😀.bin", 20000}}, 9);
  const std::string torrent = source / "set.torrent";
  write_file(torrent, declared_utf8(made, {}));
  const std::string title = save / made.title + "/";
  write_file(title + "ok.bin", made.contents[0]);
  for (const uint32_t mode : {OG_NAMES_IN_GBK, OG_NAMES_IN_BIG5}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(ogm_set_default_encoding_mode(mode), 0u);
    const uint32_t id = create(torrent, {0});
    const ogm_task_info end = finish(id);
    EXPECT_EQ(end.state, OGM_STATE_SUCCESS);
    EXPECT_EQ(end.fail_code, 0u);
    EXPECT_EQ(file_of(id, 0).status, 2u);
    EXPECT_EQ(read_file(title + "ok.bin"), made.contents[0]);
    EXPECT_EQ(save.entries(), (std::vector<std::string>{"first.bin", "set"}));
    ASSERT_EQ(quib_destroy_task(id, 0), 0u);
  }
}

// A file cut short by its user while its pieces are read is no longer the file that they are about: it keeps
// what it holds, under its name, and its sub-file fails. The file is many check batches long, and the cut
// comes with the first read past its new end.
TEST_F(BtFilesOnDisk, KeepsAFileCutWhileItIsChecked) {
  constexpr uint64_t SIZE = 1_GiB;
  constexpr uint64_t CUT = 64_MiB;
  const std::string torrent = source / "zeros.torrent";
  write_file(torrent, zeros_torrent("z.bin", SIZE, 4_MiB));
  const std::string name = save / "z.bin";
  write_file(name, "");
  std::filesystem::resize_file(name, SIZE);
  file_faults faults{[&](file_call& call) {
    if (call.op == file_op::READ && call.path == name && call.offset + call.size > CUT &&
        std::filesystem::file_size(name) > CUT)
      std::filesystem::resize_file(name, CUT);
    return 0;
  }};
  const fast_clock hurried{40};
  const uint32_t id = create(torrent, {0});
  EXPECT_EQ(finish(id).state, OGM_STATE_FAILED);
  EXPECT_EQ(file_of(id, 0).status, 3u);
  EXPECT_EQ(file_of(id, 0).fail_code, BT_ERR_SUB_FILE_NAME_TAKEN);
  EXPECT_EQ(uint64_t{file_of(id, 0).downloaded_size}, 0u);
  ASSERT_TRUE(file_exists(name));
  EXPECT_EQ(std::filesystem::file_size(name), CUT);
  EXPECT_EQ(digest_of_file(name), digest_of_zeros(CUT));
  EXPECT_FALSE(file_exists(name + ".tud"));
  ASSERT_EQ(quib_destroy_task(id, 0), 0u);
  EXPECT_EQ(std::filesystem::file_size(name), CUT);
}

}  // namespace
}  // namespace dravex::test
