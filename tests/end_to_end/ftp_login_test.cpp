// FTP tasks whose server refuses the login: for good, or for a while.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "platform/text/formatter.h"
#include "support/ftp_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// The dead-origin time of the docs: a hundred tries a second apart, and a minute.
constexpr uint32_t GIVE_UP_MS = 160'000;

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
// that takes one connection for each user does.
constexpr std::string_view REFUSE_LOGINS = R"(
passes = []
take_pass = handler.ftp_PASS
def ftp_PASS(self, line):
    passes.append(line)
    if %s:
        self.username = ''
        return self.respond('530 Sorry, try again later.')
    return take_pass(self, line)
handler.ftp_PASS = ftp_PASS
)";

TEST_F(FtpLogin, RefusedForAWhileStillDelivers) {
  const struct {
    const char* name;
    const char* refused;
    size_t least_logins;
  } servers[] = {
      {"the first login refused", "len(passes) == 1", 2},
      // Slow enough for the engine to try more pipes, which the server refuses more often than it would a
      // wrong password.
      {"every login after the first refused", "len(passes) > 1", 4},
  };
  for (const auto& [name, refused, least_logins] : servers) {
    SCOPED_TRACE(name);
    ftp_server server{ka_format(REFUSE_LOGINS, refused) +
                      "from pyftpdlib.handlers import ThrottledDTPHandler\n"
                      "ThrottledDTPHandler.write_limit = 512 * 1024\n"
                      "handler.dtp_handler = ThrottledDTPHandler\n"};
    const std::string content = random_bytes(2_MiB + 9);
    server.put("file.bin", content);
    EXPECT_TRUE(download({.url = server.url("file.bin", "user:secret")}).delivered(content));
    EXPECT_GE(logins(server), least_logins) << server.commands();
  }
}

}  // namespace
}  // namespace dravex::test
