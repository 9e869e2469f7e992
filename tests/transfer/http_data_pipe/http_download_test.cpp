// Downloads from a real nginx, through one HTTP pipe and a stand-in for the task.

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/text/formatter.h"
#include "support/files.h"
#include "support/nginx.h"
#include "transfer/pipe_harness.h"

namespace dravex::test {
namespace {

constexpr std::string_view LOGIN_DIRECTIVES = R"(
  location /private/ { alias files/; auth_basic "private"; auth_basic_user_file users; }
  location = /login { add_header Set-Cookie "pass=granted"; return 302 /members/file.bin; }
  location /members/ {
    alias files/;
    if ($http_cookie !~ "pass=granted") { return 403; }
  }
  location = /hop/1 { return 301 /hop/2; }
  location = /hop/2 { return 302 2b; }
  location = /hop/2b { return 307 3; }
  location = /hop/3 { return 308 http://127.0.0.1:$server_port/file.bin; }
  location = /loop { return 302 /loop; }
)";

class HttpDownload : public testing::Test {
 protected:
  HttpDownload() : server{LOGIN_DIRECTIVES} {
    write_file(server.path_of("../users"), "user:{PLAIN}secret\n");
  }

  nginx server;
  transfer_loop loop;
};

TEST_F(HttpDownload, FetchesFilesOfEverySizeWhole) {
  for (const size_t size :
       {size_t{1}, size_t{DATA_UNIT_SIZE}, size_t{DATA_UNIT_SIZE + 1}, size_t{3_MiB + 17}}) {
    SCOPED_TRACE(size);
    const std::string file = random_bytes(size, size);
    const pipe_outcome outcome = download(loop, server.put("file.bin", file));
    EXPECT_TRUE(outcome.complete) << outcome.error;
    EXPECT_TRUE(outcome.content == file);
    EXPECT_EQ(outcome.misplaced_pieces, 0U);
  }
}

// What a server sends without a length, or without ranges, must still be the file, byte for byte.
TEST_F(HttpDownload, FetchesFortyMebibytesHoweverTheBodyIsFramed) {
  const std::string file = random_bytes(40_MiB);
  server.put("file.bin", file);
  for (const std::string_view way : {"", "chunked/", "until-close/", "no-ranges/"}) {
    SCOPED_TRACE(way);
    const pipe_outcome outcome = download(loop, server.url(std::string{way} + "file.bin"));
    EXPECT_TRUE(outcome.complete) << outcome.error;
    EXPECT_TRUE(outcome.content == file);
    EXPECT_EQ(outcome.misplaced_pieces, 0U);
  }
}

TEST_F(HttpDownload, ResumesFromTheUnitsThatAreMissing) {
  const std::string file = random_bytes(1_MiB + 5);
  const std::string on_disk = file.substr(0, 5 * DATA_UNIT_SIZE);
  const pipe_outcome outcome =
      download(loop, server.put("file.bin", file), {.known_size = file.size(), .present = on_disk});
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.content == file);
  ASSERT_FALSE(server.accesses().empty());
  EXPECT_EQ(server.accesses().front().range, "bytes=327680-");
  EXPECT_EQ(server.body_bytes_sent(), file.size() - on_disk.size());
}

TEST_F(HttpDownload, LogsInFollowsRedirectsAndCarriesTheirCookie) {
  const std::string file = random_bytes(200000);
  server.put("file.bin", file);
  for (const std::string& url : {ka_format("http://user:secret@127.0.0.1:%u/private/file.bin", server.port()),
                                 server.url("login"), server.url("hop/1")}) {
    SCOPED_TRACE(url);
    const pipe_outcome outcome = download(loop, url);
    EXPECT_TRUE(outcome.complete) << outcome.error;
    EXPECT_TRUE(outcome.content == file);
  }
}

TEST_F(HttpDownload, FailsWithoutLoginOrAfterTooManyRedirects) {
  server.put("file.bin", "x");
  EXPECT_EQ(download(loop, server.url("private/file.bin")).error, result{401});
  EXPECT_EQ(download(loop, server.url("members/file.bin")).error, HTTP_ERR_FORBIDDEN);
  EXPECT_EQ(download(loop, server.url("loop")).error, HTTP_ERR_BAD_REDIRECT);
}

}  // namespace
}  // namespace dravex::test
