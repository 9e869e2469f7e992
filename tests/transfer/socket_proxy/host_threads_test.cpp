// Host threads read the speeds that the core measures and write the settings that its pipes read, at any
// time. Under ThreadSanitizer this shows that they share nothing unguarded.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "support/files.h"
#include "support/nginx.h"
#include "transfer/pipe_harness.h"
#include "transfer/socket_proxy/host_settings.h"
#include "transfer/socket_proxy/speed_limit.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

constexpr uint64_t SERVER_RATE = 1_MiB;  // per second, so that the core measures for a few seconds
constexpr auto HOST_PAUSE = 1ms;

TEST(HostThreads, ReadTheSpeedAndSetTheProxyWhileTheCoreDownloads) {
  nginx server{"limit_rate 1m;"};
  transfer_loop loop;
  const std::string file = random_bytes(3 * SERVER_RATE);
  const std::string url = server.put("file.bin", file);

  std::atomic<bool> is_done{false};
  std::atomic<uint32_t> fastest{0};
  std::jthread host{[&] {
    for (uint32_t round = 0; !is_done; ++round) {
      fastest = std::max(fastest.load(), speed_limit_get_download_speed());
      // The proxy stays off, so that the download goes on as it is.
      set_proxy_info(false, "127.0.0.1", DEFAULT_PROXY_PORT, "");
      set_browser_version(round % 2 == 0 ? "host-a" : "host-b");
      ka_sleep(HOST_PAUSE);
    }
  }};
  const pipe_outcome outcome = download(loop, url);
  is_done = true;
  host.join();

  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.content == file);
  EXPECT_GT(fastest.load(), 0U);
  EXPECT_LT(fastest.load(), 2 * SERVER_RATE);
}

}  // namespace
}  // namespace dravex::test
