// FTP tasks whose server does not let them in: for good, or for a while.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/text/formatter.h"
#include "support/ftp_server.h"
#include "support/loopback_name.h"
#include "support/tinyproxy.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/host_settings.h"

namespace dravex::test {
namespace {

// A wrong password is taken for one within a minute.
constexpr uint32_t GIVE_UP_MS = 60'000;

size_t logins(const ftp_server& server) {
  const std::string log = server.commands();
  size_t count = 0;
  for (size_t at = log.find("<- PASS"); at != std::string::npos; at = log.find("<- PASS", at + 1)) ++count;
  return count;
}

class FtpLogin : public engine_test {
 protected:
  fast_clock clock{4};
};

// A wrong password stays wrong: the task ends after a few tries, with a code that says why, and the account
// is not hammered with logins that a server may lock it for.
TEST_F(FtpLogin, RefusedForGoodFailsTheTaskWithTheLoginCode) {
  // It waits a second before each refusal, as many servers do.
  ftp_server server{"handler.auth_failed_timeout = 1"};
  server.put("small.bin", random_bytes(100'000));
  const uint32_t start_ms = ka_monotonic_ms();
  const download_outcome outcome = download({.url = server.url("small.bin", "user:wrong")});
  EXPECT_TRUE(outcome.failed()) << outcome.info.state;
  EXPECT_EQ(outcome.info.error_code, uint32_t{FTP_LOGIN_FAILED});
  EXPECT_LT(ka_monotonic_ms() - start_ms, GIVE_UP_MS);
  EXPECT_LE(logins(server), 3U) << server.commands();
}

// Python statements on the server's handler: the first PASS is refused, or every PASS after it, as a server
// that takes one connection for each user does, or every PASS of its first seconds, as a server that still
// counts the connection of a program that was just killed does.
constexpr std::string_view REFUSE_LOGINS = R"(
import time
started = time.monotonic()
passes = []
take_pass = handler.ftp_PASS
def ftp_PASS(self, line):
    passes.append(line)
    if %s:
        self.username = ''
        return self.respond('530 Sorry, the maximum number of allowed clients (1) are already connected.')
    return take_pass(self, line)
handler.ftp_PASS = ftp_PASS
)";

// A full server may say so before the login, and close.
constexpr std::string_view REFUSE_CONNECTIONS = R"(
import time
started = time.monotonic()
take_handle = handler.handle
def handle(self):
    if %s:
        self.respond('421 Too many connections. Service temporarily unavailable.')
        return self.close_when_done()
    return take_handle(self)
handler.handle = handle
)";

constexpr std::string_view SLOW_TRANSFERS = R"(
from pyftpdlib.handlers import ThrottledDTPHandler
ThrottledDTPHandler.write_limit = 512 * 1024
handler.dtp_handler = ThrottledDTPHandler
)";

// The busy server refuses for 5 s of its own clock, which are 20 s of the engine's.
TEST_F(FtpLogin, RefusedForAWhileStillDelivers) {
  const struct {
    const char* name;
    std::string settings;
    size_t least_logins;
  } servers[] = {
      {"the first login refused", ka_format(REFUSE_LOGINS, "len(passes) == 1"), 2},
      // Slow enough for the engine to try more pipes, which the server refuses more often than it would a
      // wrong password.
      {"every login after the first refused",
       ka_format(REFUSE_LOGINS, "len(passes) > 1") + std::string{SLOW_TRANSFERS}, 4},
      {"every login refused while busy", ka_format(REFUSE_LOGINS, "time.monotonic() - started < 5"), 3},
      {"every connection refused while busy", ka_format(REFUSE_CONNECTIONS, "time.monotonic() - started < 5"),
       1},
  };
  for (const auto& [name, settings, least_logins] : servers) {
    SCOPED_TRACE(name);
    ftp_server server{settings};
    const std::string content = random_bytes(2_MiB + 9);
    server.put("file.bin", content);
    EXPECT_TRUE(download({.url = server.url("file.bin", "user:secret")}).delivered(content));
    EXPECT_GE(logins(server), least_logins) << server.commands();
  }
}

// An HTTP proxy carries no FTP: the task says so at its first connection instead of waiting out every try
// for a greeting. A server named by its address is not reached through the proxy.
TEST_F(FtpLogin, ThroughAnHttpProxyFailsAtOnceUnlessNamedByAddress) {
  tinyproxy proxy;
  set_proxy_info(true, "127.0.0.1", proxy.port(), "");
  ftp_server server;
  const std::string content = random_bytes(100'000);
  server.put("small.bin", content);

  const uint32_t start_ms = ka_monotonic_ms();
  const download_outcome by_name =
      download({.url = ka_format("ftp://%s:%u/small.bin", LOOPBACK_NAME, server.port())});
  const uint32_t took_ms = ka_monotonic_ms() - start_ms;
  const download_outcome by_address = download({.url = server.url("small.bin"), .name = "other.bin"});
  set_proxy_info(false, "", DEFAULT_PROXY_PORT, "");

  EXPECT_TRUE(by_name.failed()) << by_name.info.state;
  EXPECT_EQ(by_name.info.error_code, uint32_t{FTP_THROUGH_HTTP_PROXY});
  EXPECT_LT(took_ms, 10'000U);
  EXPECT_TRUE(by_address.delivered(content));
}

}  // namespace
}  // namespace dravex::test
