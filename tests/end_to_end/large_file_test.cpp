// A file beyond 4 GiB, whose resumed download crosses that mark: every offset and size takes 64 bits.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Comes to 4,297,064,571 bytes; cut to 32 bits it would read 2,097,275, so a size or offset kept
// too narrow shows at once.
constexpr uint64_t SIZE = 4096_MiB + 2_MiB + 123;
constexpr uint64_t STOP_AFTER = 1024_MiB;

// Random bytes at the start, across the 4 GiB mark and at the end; zeros between, which cost no disk.
void write_sparse_file(const std::string& path) {
  write_file(path, random_bytes(3_MiB, 1));
  // Truncating upwards extends the 3 MiB file with a hole, so this must follow the write. A failed
  // assertion leaves only this helper, not the test that called it.
  ASSERT_EQ(truncate(path.c_str(), SIZE), 0);
  // Opening for both reading and writing keeps the contents; for writing alone the stream would
  // empty the file.
  std::fstream file{path, std::ios::in | std::ios::out | std::ios::binary};
  for (const uint64_t offset : {4096_MiB - 1_MiB - 7, SIZE - 1_MiB}) {
    file.seekp(static_cast<std::streamoff>(offset));
    // The offset doubles as the seed, so the two stretches differ and data written to the wrong
    // one of them is noticed.
    const std::string bytes = random_bytes(1_MiB, offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// Compares the two files a slice at a time, since neither fits in memory.
testing::AssertionResult same_files(const std::string& expected, const std::string& found) {
  std::ifstream a{expected, std::ios::binary};
  std::ifstream b{found, std::ios::binary};
  std::string slice_a(8_MiB, '\0');
  std::string slice_b(8_MiB, '\0');
  // Ends by the returns inside. For SIZE that is 512 full slices, one of 2,097,275 bytes, then an
  // empty read from both.
  for (uint64_t offset = 0;; offset += slice_a.size()) {
    a.read(slice_a.data(), static_cast<std::streamsize>(slice_a.size()));
    b.read(slice_b.data(), static_cast<std::streamsize>(slice_b.size()));
    // The counts are compared first because after a short read the rest of a slice still holds
    // bytes of the one before.
    if (a.gcount() != b.gcount()) return testing::AssertionFailure() << "the sizes differ after " << offset;
    if (slice_a.compare(0, a.gcount(), slice_b, 0, b.gcount()) != 0)
      return testing::AssertionFailure() << "the files differ in the slice at " << offset;
    if (a.gcount() == 0) return testing::AssertionSuccess();
  }
}

class LargeFile : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server;
};

TEST_F(LargeFile, ResumesAcrossFourGibibytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "four gibibytes take too long under a sanitizer";
#endif
  write_sparse_file(server.path_of("huge.bin"));
  const std::string url = server.url("huge.bin");
  const uint32_t first = start({.url = url, .name = "huge.bin"});
  ASSERT_TRUE(wait_for_task(first, [](const og_task_info& info) { return info.written_size >= STOP_AFTER; }));
  EXPECT_EQ(task_info(first).file_size, SIZE);
  end_task(first);
  // The engine goes down completely, so the second run can continue only from what the folder
  // holds.
  ASSERT_EQ(og_uninit(), SUCCESS);
  const range_list recorded = recorded_units(folder.path(), "huge.bin");
  EXPECT_GE(uint64_t{range_list_get_total_num(recorded)} * DATA_UNIT_SIZE, STOP_AFTER);
  // Both counters are taken between the two runs, so that the checks below see the second run's
  // requests and bytes alone.
  const size_t first_access = server.accesses().size();
  const uint64_t sent_before = server.body_bytes_sent();

  ASSERT_EQ(og_init(0), SUCCESS);
  const uint32_t second = start({.url = url, .name = "huge.bin", .resume = true});
  og_task_info last{};
  ASSERT_TRUE(wait_until(
      [&] {
        last = task_info(second);
        // Any state but running ends the wait, so a failed download is reported below with its
        // state and error code instead of using up the time limit.
        return last.state != OG_TASK_RUNNING;
      },
      std::chrono::seconds{240}));
  const download_outcome outcome = finish(second);
  ASSERT_TRUE(outcome.succeeded()) << last.state << " " << last.error_code;
  EXPECT_EQ(outcome.info.written_size, SIZE);
  EXPECT_TRUE(asks_only_for_missing(server, first_access, recorded));
  EXPECT_LT(server.body_bytes_sent() - sent_before, SIZE);  // a fresh start would take it all
  EXPECT_TRUE(same_files(server.path_of("huge.bin"), outcome.path));
}

}  // namespace
}  // namespace dravex::test
