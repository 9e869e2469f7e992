/*
 * Runs the remote control client against a scripted server in a child process, then checks what
 * reached the disk and what the host was told. The fixture points the settings at the loopback
 * address, starts the client on the manager and collects its events under a lock that the test
 * takes to read them. The server gets its scenario as an argument, gives its port through a file
 * and its verdict as an exit code, so the client can start only once that file exists. A second
 * test covers folders for which no client is started at all.
 */
#include "control/remote_control/remote_control.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex {
namespace {

class RemoteControl : public test::manager_test {
 protected:
  // What the client told its host, in order.
  struct events {
    std::mutex lock;
    std::vector<std::pair<rc_event, std::string>> seen;
  };

  // The settings have to be in place before rc_start reads them, so both happen in one manager
  // call. The callback holds this, so the fixture must outlive the client.
  result start(const std::vector<std::string>& directories, uint16_t port) {
    return on_manager([&] {
      rc_settings& settings = rc_current_settings();
      settings.host = "127.0.0.1";
      settings.port = port;
      settings.disk_download_path = [](std::string_view) { return SUCCESS; };
      return rc_start(directories, [this](rc_event event, std::string_view text) {
        const std::scoped_lock hold{events_.lock};
        events_.seen.emplace_back(event, text);
      });
    });
  }

  events events_;
};

TEST_F(RemoteControl, ServesAServerWithinTheDirectoriesItOffered) {
  test::nginx fast;
  const std::string content = test::random_bytes(300'000);
  fast.put("fast.bin", content);
  // At 16 KiB a second for each response, 4,000,000 bytes take about four minutes over one
  // connection, which keeps slow.bin from finishing early.
  test::nginx slow{"limit_rate 16k;"};
  slow.put("slow.bin", test::random_bytes(4'000'000));

  test::temp_dir scratch;
  const std::string directory = downloads_.path() + '/';
  // Forty characters that would put the torrent beside the offered directory rather than in it.
  const std::string escaping = "../escaped_by_the_server_0123456789abcd";
  // The values enter the JSON unescaped, so none of them may contain a quote or a backslash.
  const std::string scenario = R"({"directory":")" + directory + R"(","fastUrl":")" + fast.url("fast.bin") +
                               R"(","slowUrl":")" + slow.url("slow.bin") + R"(","escapingHash":")" +
                               escaping + R"("})";
  test::child_process server{
      {test::find_program("node"), std::string{DRAVEX_TESTS_DIR} + "/control/remote_control/rc_server.js",
       scratch / "port", scenario},
      {.output_path = scratch / "server.log"}};
  ASSERT_TRUE(test::wait_until([&] { return test::file_exists(scratch / "port"); }));
  const auto port = static_cast<uint16_t>(std::stoi(test::read_file(scratch / "port")));

  ASSERT_EQ(start({downloads_.path()}, port), SUCCESS);
  const int exit_code = server.wait();
  EXPECT_EQ(exit_code, 0) << test::read_file(scratch / "server.log");

  EXPECT_EQ(test::read_file(downloads_ / "fast.bin"), content);
  EXPECT_FALSE(test::file_exists(downloads_ / "slow.bin"));
  // The ../ leads one level above the offered folder, so that is where a stray file would turn up.
  for (const auto& entry :
       std::filesystem::directory_iterator{std::filesystem::path{downloads_.path()}.parent_path()})
    EXPECT_EQ(entry.path().string().find("escaped_by_the_server"), std::string::npos) << entry.path();

  const std::scoped_lock hold{events_.lock};
  // Two events at least make front and back valid and two different entries.
  ASSERT_GE(events_.seen.size(), 2U);
  EXPECT_EQ(events_.seen.front(), std::pair(rc_event::BIND_REQUESTED, std::string{"C0DE42"}));
  EXPECT_EQ(events_.seen.back(), std::pair(rc_event::CONTROLLED, std::string{"remote control success"}));
  rc_bind_info bind;
  ASSERT_EQ(on_manager([&] { return rc_get_bind_info(bind); }), SUCCESS);
  EXPECT_TRUE(bind.bound);
  EXPECT_EQ(bind.id, "bind-7");
}

TEST_F(RemoteControl, RefusesDirectoriesItCannotOffer) {
  // The same usable folder seven times leaves the count as the only ground for refusal.
  const std::vector<std::string> seven(7, downloads_.path());
  EXPECT_EQ(start(seven, 1), RC_BAD_DIRECTORY_COUNT);
  EXPECT_EQ(start({std::string(512, 'd')}, 1), RC_INVALID_DIRECTORY);
  // Nobody can create entries in procfs, not even root, so this folder can be neither found nor
  // made.
  EXPECT_EQ(start({"/proc/no-such-place"}, 1), RC_DIRECTORY_UNUSABLE);
  // The preset code reveals whether rc_get_bind_info wrote anything: without a client it succeeds
  // and leaves bind as it was.
  rc_bind_info bind{.code = "untouched"};
  EXPECT_EQ(on_manager([&] { return rc_get_bind_info(bind); }), SUCCESS);
  EXPECT_EQ(bind.code, "untouched");  // no client was left behind
  EXPECT_EQ(on_manager([] { return rc_stop(); }), RC_NOT_CONTROLLED);
}

}  // namespace
}  // namespace dravex
