// Connections by name go to the host's HTTP proxy, and only those are shown its token.

#include <gtest/gtest.h>

#include "platform/text/formatter.h"
#include "support/files.h"
#include "support/loopback_name.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/tinyproxy.h"
#include "transfer/pipe_harness.h"
#include "transfer/socket_proxy/host_settings.h"

namespace dravex::test {
namespace {

class HttpProxy : public testing::Test {
 protected:
  HttpProxy() { set_proxy_info(true, "127.0.0.1", proxy.port(), tinyproxy::TOKEN); }
  ~HttpProxy() override { set_proxy_info(false, "", DEFAULT_PROXY_PORT, ""); }

  tinyproxy proxy;
  transfer_loop loop;
};

TEST_F(HttpProxy, CarriesADownload) {
  nginx server;
  const std::string file = random_bytes(1_MiB + 9);
  server.put("file.bin", file);
  const pipe_outcome outcome =
      download(loop, ka_format("http://%s:%u/file.bin", LOOPBACK_NAME, server.port()));
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.content == file);
}

TEST_F(HttpProxy, ShowsNoTokenToAServerThatARedirectNamesByAddress) {
  const std::string file = random_bytes(100000);
  uint16_t port = 0;
  scripted_server server{[&](const scripted_request& asked) {
    if (asked.target.ends_with("/start.bin"))
      return redirect_reply(ka_format("http://127.0.0.1:%u/file.bin", port));
    return honest_reply(asked, file);
  }};
  port = server.port();
  const pipe_outcome outcome =
      download(loop, ka_format("http://%s:%u/start.bin", LOOPBACK_NAME, server.port()));
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.content == file);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_TRUE(requests[0].field("Via"));  // it came through the proxy
  EXPECT_FALSE(requests[1].field("Via"));
  EXPECT_EQ(requests[1].target, "/file.bin");
  EXPECT_FALSE(requests[1].field("Proxy-Authorization"));
  EXPECT_FALSE(requests[1].field("Proxy-Connection"));
}

}  // namespace
}  // namespace dravex::test
