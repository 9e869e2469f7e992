// Tasks that download through the HTTP and FTP pipes, from real servers, compared byte for byte.
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "support/ftp_server.h"
#include "support/nginx.h"
#include "support/scripted_ftp_server.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class HttpTask : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server;
};

// Without a length, or without ranges, a server's body can only be taken in one piece from its start.
TEST_F(HttpTask, DeliversFortyMebibytesHoweverTheBodyIsFramed) {
  const std::string content = random_bytes(40_MiB);
  server.put("file.bin", content);
  for (const std::string_view way : {"chunked/", "until-close/", "no-ranges/"}) {
    SCOPED_TRACE(way);
    const download_outcome outcome = download({.url = server.url(std::string{way} + "file.bin")});
    EXPECT_TRUE(outcome.delivered(content));
  }
}

class FtpTask : public engine_test {
 protected:
  fast_clock clock{4};
  ftp_server server;
};

TEST_F(FtpTask, DeliversFilesWithAndWithoutALogin) {
  for (const size_t size : {size_t{0}, size_t{1}, 3_MiB + 5}) {
    SCOPED_TRACE(size);
    const std::string name = "file-" + std::to_string(size);
    const std::string content = random_bytes(size, size);
    server.put(name, content);
    EXPECT_TRUE(download({.url = server.url(name), .name = name}).delivered(content));
    EXPECT_TRUE(
        download({.url = server.url(name, "user:secret"), .name = name + "-login"}).delivered(content));
  }
}

TEST_F(FtpTask, TakesOverFromAnHttpRedirect) {
  const std::string content = random_bytes(1_MiB + 3);
  const std::string ftp_url = server.put("file.bin", content);
  scripted_server http{[&](const scripted_request&) { return redirect_reply(ftp_url); }};
  EXPECT_TRUE(download({.url = http.url()}).delivered(content));
}

class UnsizedFtpTask : public engine_test {
 protected:
  fast_clock clock{4};
};

// Without a size, the close of the data connection ends the transfer whether it was cut short or not. Only
// the server's word that it sent everything makes the file whole; a transfer that it broke off is tried
// again.
TEST_F(UnsizedFtpTask, IsFinishedOnlyWhenTheServerConfirmsTheTransfer) {
  const std::string content = random_bytes(3'000'000);
  constexpr size_t CUT = 1'000'000;
  const struct {
    const char* name;
    ftp_transfer_end first;
  } servers[] = {
      {"226 after the whole file", whole_file(0)},
      {"426 after a third", {.bytes = CUT, .reply = "426 Connection closed; transfer aborted."}},
      {"the control connection closed after a third", {.bytes = CUT}},
  };
  for (const auto& row : servers) {
    SCOPED_TRACE(row.name);
    scripted_ftp_server server{
        content, [&row](size_t transfer) { return transfer == 0 ? row.first : whole_file(transfer); }};
    EXPECT_TRUE(download({.url = server.url()}).delivered(content));
    EXPECT_EQ(server.transfers(), row.first.bytes < content.size() ? 2U : 1U);
  }
}

}  // namespace
}  // namespace dravex::test
