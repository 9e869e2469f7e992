#include "platform/os/file.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "support/file_faults.h"
#include "support/files.h"

namespace dravex {
namespace {

using test::file_op;

struct piece {
  uint64_t offset;
  std::string bytes;
};

// Pieces across every mebibyte boundary, where a grow would put its zeros, and between them. Mostly in
// ascending order, as downloads write.
std::vector<piece> pieces_up_to(uint64_t end) {
  std::vector<piece> pieces;
  for (uint64_t boundary = 1_MiB; boundary < end; boundary += 1_MiB) {
    for (const uint64_t offset : {boundary - 600_KiB, boundary - 2_KiB}) {
      pieces.push_back({offset, test::random_bytes(4_KiB, offset)});
    }
  }
  std::mt19937 random{7};
  for (size_t i = 0; i + 4 <= pieces.size(); i += 4)
    std::shuffle(pieces.begin() + i, pieces.begin() + i + 4, random);
  return pieces;
}

TEST(File, BytesWrittenWhileTheFileGrowsSurvive) {
  constexpr uint64_t TARGET = 48_MiB;
  for (const bool without_allocation : {false, true}) {
    SCOPED_TRACE(without_allocation ? "grown by writing" : "grown by allocating");
    test::temp_dir dir;
    test::file_faults faults;
    if (without_allocation) faults.fail(file_op::ALLOCATE, "data", EOPNOTSUPP);
    file_handle file;
    ASSERT_EQ(ka_open_ex(dir / "data", open_mode::CREATE, file), SUCCESS);

    const auto pieces = pieces_up_to(TARGET);
    std::atomic<uint64_t> written_to = 0;
    std::jthread writer{[&] {
      for (const auto& [offset, bytes] : pieces) {
        EXPECT_EQ(ka_pwrite_all(file.get(), bytes_of(bytes), offset), SUCCESS);
        written_to = std::max<uint64_t>(written_to, offset);
      }
      written_to = TARGET;
    }};
    // Each step starts from a size that the writes have passed by then.
    for (uint64_t step = 0; step < TARGET; step += 1_MiB) {
      while (written_to < step + 1_MiB) std::this_thread::yield();
      uint64_t reached = step;
      ASSERT_EQ(ka_enlarge_file(file.get(), TARGET, reached), SUCCESS);
      EXPECT_EQ(reached, (step + 1_MiB) % 16_MiB == 0 ? TARGET : step + 1_MiB);
    }
    writer.join();

    uint64_t size = 0;
    ASSERT_EQ(ka_filesize(file.get(), size), SUCCESS);
    EXPECT_EQ(size, TARGET);
    for (const auto& [offset, bytes] : pieces) {
      std::string read(bytes.size(), '\0');
      ASSERT_EQ(ka_pread_all(file.get(), {reinterpret_cast<uint8_t*>(read.data()), read.size()}, offset),
                SUCCESS);
      ASSERT_TRUE(read == bytes) << "overwritten at " << offset;
    }
    // Growing never writes anything but the last byte of the new size.
    for (const auto& call : faults.calls()) {
      if (call.op == file_op::WRITE && call.size == 1) {
        EXPECT_EQ(call.offset % 1_MiB, 1_MiB - 1);
      }
    }
    EXPECT_EQ(ka_grow_file(file.get(), TARGET / 2), SUCCESS);
    ASSERT_EQ(ka_filesize(file.get(), size), SUCCESS);
    EXPECT_EQ(size, TARGET) << "growing never shortens";
  }
}

TEST(File, ReportsAFailedSyncAtTheCloseAndWritesShortWritesToTheEnd) {
  test::temp_dir dir;
  test::file_faults faults;
  file_handle file;
  ASSERT_EQ(ka_open_ex(dir / "data", open_mode::CREATE, file), SUCCESS);
  faults.fail(file_op::SYNC, "data", EIO);
  EXPECT_EQ(ka_close_ex(file.release()), from_errno(EIO));

  faults.heal();
  faults.add([](test::file_call& call) {
    if (call.op == file_op::SYNC) return EINVAL;  // what a file that cannot be synced answers
    if (call.op == file_op::WRITE) call.size = std::min<uint64_t>(call.size, 3);
    return 0;
  });
  ASSERT_EQ(ka_open_ex(dir / "log", open_mode::CREATE, file), SUCCESS);
  write_behind_buffer buffer{file.get(), 16};
  const std::string text = test::random_bytes(100);
  for (size_t at = 0; at < text.size(); at += 10) {
    ASSERT_EQ(buffer.write(bytes_of(std::string_view{text}.substr(at, 10))), SUCCESS);
  }
  ASSERT_EQ(buffer.write(bytes_of(std::string_view{text}.substr(0, 40))), SUCCESS);
  ASSERT_EQ(buffer.flush(), SUCCESS);
  EXPECT_EQ(ka_close_ex(file.release()), SUCCESS);
  EXPECT_EQ(test::read_file(dir / "log"), text + text.substr(0, 40));
}

TEST(File, SyncsAtTheCloseOnlyWhatWasOpenedForWriting) {
  test::temp_dir dir;
  test::write_file(dir / "data", "bytes");
  test::file_faults faults;
  for (const open_mode mode : {open_mode::READ_ONLY, open_mode::READ_WRITE, open_mode::CREATE}) {
    file_handle file;
    ASSERT_EQ(ka_open_ex(dir / "data", mode, file), SUCCESS);
    EXPECT_EQ(ka_close_ex(file.release()), SUCCESS);
  }
  EXPECT_EQ(faults.count(file_op::SYNC, "data"), 2U);
}

// A side file, a temporary file or a copy may find a link left where it goes: the link is replaced, and what
// it points at, somebody's file or a name that nothing has yet, stays as it was.
TEST(File, NeverWritesANewFileThroughALinkLeftAtItsPlace) {
  test::temp_dir dir;
  test::temp_dir elsewhere;
  const std::string theirs(1000, 'v');
  const std::string ours = test::random_bytes(70000);
  test::write_file(dir / "source", ours);
  const std::vector<std::pair<const char*, std::function<result(const std::string&)>>> writers = {
      {"a copy", [&](const std::string& path) { return ka_copy_file(dir / "source", path); }},
      {"a replacement's side file",
       [&](const std::string& path) { return ka_replace_file(dir / "replaced", path, bytes_of(ours)); }},
      {"a new file",
       [&](const std::string& path) {
         file_handle file;
         DRAVEX_TRY(ka_create_fresh(path, file));
         DRAVEX_TRY(ka_pwrite_all(file.get(), bytes_of(ours), 0));
         return file.close();
       }},
  };
  for (const auto& [name, write] : writers) {
    for (const char* target : {"theirs", "nothing"}) {
      SCOPED_TRACE(testing::Message() << name << " over a link to " << target);
      std::filesystem::remove_all(dir / "replaced");
      std::filesystem::remove(dir / "linked");
      std::filesystem::remove(elsewhere / "nothing");
      test::write_file(elsewhere / "theirs", theirs);
      std::filesystem::create_symlink(elsewhere / target, dir / "linked");
      ASSERT_EQ(write(dir / "linked"), SUCCESS);
      EXPECT_EQ(test::read_file(elsewhere / "theirs"), theirs);
      EXPECT_FALSE(test::file_exists(elsewhere / "nothing"));
      EXPECT_EQ(test::read_file(test::file_exists(dir / "replaced") ? dir / "replaced" : dir / "linked"),
                ours);
    }
  }
}

}  // namespace
}  // namespace dravex
