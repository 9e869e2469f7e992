/*
 * Runs file operations through the loop and its file reactor, then checks the results against the
 * real files in a temporary directory. Most tests post one operation and wait for its callback.
 * Others install a hook that holds a file call inside the reactor until a latch opens, so that a
 * timeout, a cancel or a stop meets it halfway. The hook and the test thread share the latch and
 * the is_held flag.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <optional>

#include <gtest/gtest.h>

#include "platform/asyn_frame/messages.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/process_counts.h"
#include "support/running_loop.h"
#include "support/waiting.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

using test::file_op;

class FileReactor : public testing::Test {
 protected:
  // Runs one operation to its end; the parameter then holds the results.
  template <typename Param>
  result carry_out(int file, Param&& parameter) {
    // Stays empty until the callback has run, so a callback that never comes is told apart from
    // each real code and ends as FAILURE.
    std::optional<result> code;
    loop.run([&] {
      post_operation(file, parameter, NO_TIMEOUT, [&](auto& done_with, const completion& done) {
        // The operation works on its own copy of the parameter. Copying it back is how a caller
        // that passes a variable gets at fields such as opened and done.
        parameter = done_with;
        code = done.code;
      });
    });
    EXPECT_TRUE(loop.run_until([&] { return code.has_value(); }));
    return code.value_or(FAILURE);
  }

  // Holds up every call of one kind until `released` counts down.
  void hold(file_op op) {
    // The hook runs inside the file call, so waiting here blocks that call. Returning 0 lets it go
    // on without an injected error. Once the latch is open it stays open, and later calls pass
    // through.
    faults.add([this, op](const test::file_call& call) {
      if (call.op != op) return 0;
      is_held = true;
      released.wait();
      return 0;
    });
  }

  test::temp_dir dir;
  std::atomic<bool> is_held = false;
  std::latch released{1};
  test::file_faults faults;
  // Declared last and so destroyed first: while the loop still runs, the fault hooks and the latch
  // that they use exist.
  test::running_loop loop;
};

TEST_F(FileReactor, PresizesWritesGrowsReadsAndCloses) {
  fs_open_param open{.path = dir / "data", .create = true, .wanted_size = 3_MiB + 1};
  ASSERT_EQ(carry_out(NO_DESCRIPTOR, open), SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(open.path), 3_MiB + 1);
  // The four bytes start beyond the presized end and finish exactly at 4 MiB.
  EXPECT_EQ(carry_out(open.opened, fs_write_param{bytes_of("tail"), 4_MiB - 4}), SUCCESS);
  EXPECT_EQ(carry_out(open.opened, fs_grow_param{4_MiB + 2}), SUCCESS);

  std::array<uint8_t, 10> buffer{};
  fs_read_param read{buffer, 4_MiB - 4};
  // Ten bytes are wanted from 4 MiB - 4, but the file ends at 4 MiB + 2. The read delivers six,
  // "tail" and the two zero bytes from growing, and reports END_OF_FILE. The expected text needs
  // its explicit length because of those zeros.
  EXPECT_EQ(carry_out(open.opened, read), END_OF_FILE);
  EXPECT_EQ(text_of(std::span{buffer}.first(read.done)), std::string_view("tail\0\0", 6));
  EXPECT_EQ(carry_out(open.opened, fs_close_param{}), SUCCESS);
}

TEST_F(FileReactor, RefusesToShortenAFileOrOverfillTheDisk) {
  test::write_file(dir / "data", "content");
  const size_t descriptors = test::open_descriptor_count();
  // The file has seven bytes, so a wanted size of 3 would cut it. Both refusals must close the
  // file again and leave its content alone.
  EXPECT_EQ(carry_out(NO_DESCRIPTOR, fs_open_param{.path = dir / "data", .wanted_size = 3}),
            FILE_CANNOT_TRUNCATE);
  EXPECT_EQ(carry_out(NO_DESCRIPTOR, fs_open_param{.path = dir / "data", .wanted_size = 1ULL << 60}),
            INSUFFICIENT_DISK_SPACE);
  EXPECT_EQ(test::open_descriptor_count(), descriptors);
  EXPECT_EQ(test::read_file(dir / "data"), "content");
}

TEST_F(FileReactor, ACheckpointReplacesNothingUnlessTheDataIsOnDisk) {
  file_handle data;
  ASSERT_EQ(ka_open_ex(dir / "data", open_mode::CREATE, data), SUCCESS);
  test::write_file(dir / "state", "old");
  const fs_checkpoint_param checkpoint{dir / "state", dir / "side", {'n', 'e', 'w'}};

  // Only the sync of the data file fails. The state file must then keep its old content, or it
  // would describe data that may not have reached the disk.
  faults.fail(file_op::SYNC, "/data", EIO);
  // A fresh copy goes in each time, since carry_out writes the result back into its argument and
  // the original is const.
  EXPECT_EQ(carry_out(data.get(), fs_checkpoint_param{checkpoint}), from_errno(EIO));
  EXPECT_EQ(test::read_file(dir / "state"), "old");
  faults.heal();
  EXPECT_EQ(carry_out(data.get(), fs_checkpoint_param{checkpoint}), SUCCESS);
  EXPECT_EQ(test::read_file(dir / "state"), "new");
}

TEST_F(FileReactor, ATimedOutWriteIsCalledBackOnlyWhenItHasEndedWithItsRealResult) {
  constexpr auto TIMEOUT = 1h;
  file_handle data;
  ASSERT_EQ(ka_open_ex(dir / "data", open_mode::CREATE, data), SUCCESS);
  hold(file_op::WRITE);
  std::optional<completion> seen;
  loop.run([&] {
    post_operation(data.get(), fs_write_param{bytes_of("late")}, TIMEOUT,
                   [&](fs_write_param&, const completion& done) { seen = done; });
  });
  // The write must have entered its file call before the clock moves, so that the timeout finds it
  // running and not waiting.
  ASSERT_TRUE(test::wait_until([&] { return is_held.load(); }));
  bool time_has_passed = false;
  // This timer starts after the write was posted and has the same length, so once it has fired,
  // the time of the write has run out too. The callback must still be missing then.
  loop.run([&] { start_timer([&](const completion&) { time_has_passed = true; }, 1, TIMEOUT); });
  loop.run([&] { advance_clock(TIMEOUT); });
  EXPECT_TRUE(loop.run_until([&] { return time_has_passed && !seen; }));

  released.count_down();
  ASSERT_TRUE(loop.run_until([&] { return seen.has_value(); }));
  // The two codes differ: code tells that the time ran out, operation_code what the write itself
  // achieved.
  EXPECT_EQ(seen->code, TIMED_OUT);
  EXPECT_EQ(seen->operation_code, SUCCESS);
  EXPECT_EQ(test::read_file(dir / "data"), "late");
}

TEST_F(FileReactor, AWaitingPresizeIsCancelledAtOnceAndAStopClosesTheRunningOnesFile) {
  const size_t descriptors = test::open_descriptor_count();
  hold(file_op::ALLOCATE);
  std::vector<result> codes;
  const auto presize = [&](const char* name) {
    return post_operation(NO_DESCRIPTOR, fs_open_param{dir / name, true, 8_MiB}, NO_TIMEOUT,
                          [&](fs_open_param&, const completion& done) { codes.push_back(done.code); });
  };
  loop.run([&] {
    presize("running");
    // The first presize sits in its held allocation, so the second is still waiting when it is
    // cancelled in the same closure.
    cancel_message_by_msgid(presize("waiting"));
  });
  EXPECT_TRUE(loop.run_until([&] { return is_held && !codes.empty(); }));

  // The stop gets its own thread because the held call ends only after the count_down below; a
  // stop that waits for that call would block the test thread before it got there.
  std::jthread stopper{[&] { stop_asyn_frame(loop.loop()); }};
  EXPECT_TRUE(test::wait_until([&] { return !is_asyn_frame_running(loop.loop()); }));
  released.count_down();
  stopper.join();
  // The running presize gets no callback, so nobody else receives its descriptor and the reactor
  // has to close it. The waiting one never created its file.
  EXPECT_EQ(codes, std::vector{CANCELLED});
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"running"});
  EXPECT_EQ(test::open_descriptor_count(), descriptors - 1);  // the reactor's wake-up has gone too
}

}  // namespace
}  // namespace dravex
