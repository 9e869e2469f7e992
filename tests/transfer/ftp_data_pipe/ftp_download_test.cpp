// Downloads from a real FTP server, through one FTP pipe and a stand-in for the task.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connect_manager/pipe_interface.h"
#include "platform/bytes.h"
#include "platform/text/formatter.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/scripted_ftp_server.h"
#include "support/scripted_server.h"
#include "transfer/http_data_pipe/http_data_pipe.h"
#include "transfer/pipe_harness.h"

namespace dravex::test {
namespace {

class FtpDownload : public testing::Test {
 protected:
  ftp_server server;
  transfer_loop loop;
};

TEST_F(FtpDownload, FetchesAFileAnonymouslyAndWithALogin) {
  const std::string file = random_bytes(3 * DATA_UNIT_SIZE + 123);
  server.put("pub/file.bin", file);
  for (const std::string& url : {server.url("pub/file.bin"), server.url("pub/file.bin", "user:secret")}) {
    SCOPED_TRACE(url);
    const pipe_outcome outcome = download(loop, url);
    EXPECT_TRUE(outcome.complete) << outcome.error << server.commands();
    EXPECT_TRUE(outcome.content == file);
    EXPECT_EQ(outcome.misplaced_pieces, 0U);
  }
  EXPECT_EQ(download(loop, server.url("pub/file.bin", "user:wrong")).error, FTP_LOGIN_FAILED);
}

// Each range lies before the last, so every one needs an abort of the transfer and a restart offset.
TEST_F(FtpDownload, ResumesAndAbortsForRangesInAnyOrder) {
  const std::string file = random_bytes(5 * DATA_UNIT_SIZE - 7);
  const pipe_outcome outcome =
      download(loop, server.put("file.bin", file),
               {.known_size = file.size(), .dispatch = [](stand_in_task& task, data_pipe& pipe) {
                  const uint32_t unit = task.last_missing_unit(pipe.download_range);
                  if (unit != UNSIZED_FILE_RANGE.num) ignore_result(pi_pipe_change_range(pipe, {unit, 1}));
                }});
  EXPECT_TRUE(outcome.complete) << outcome.error << server.commands();
  EXPECT_TRUE(outcome.content == file);
  const std::string commands = server.commands();
  EXPECT_NE(commands.find("REST 262144"), std::string::npos) << commands;
  EXPECT_NE(commands.find("ABOR"), std::string::npos);
}

TEST_F(FtpDownload, CompletesAnEmptyFile) {
  const pipe_outcome outcome = download(loop, server.put("empty.bin", ""));
  EXPECT_TRUE(outcome.complete) << outcome.error << server.commands();
  EXPECT_EQ(outcome.sizes_set, std::vector<uint64_t>{0});
}

// The commands in the order in which the server's log shows them, without their arguments.
std::vector<std::string> command_names(const std::string& log) {
  constexpr std::string_view RECEIVED = "] <- ";
  std::vector<std::string> names;
  for (size_t at = log.find(RECEIVED); at != std::string::npos; at = log.find(RECEIVED, at + 1)) {
    const size_t start = at + RECEIVED.size();
    names.push_back(log.substr(start, log.find_first_of(" \n", start) - start));
  }
  return names;
}

// The URL's escapes may be the server's own spelling or not; the decoded name is tried next, on a new data
// connection.
TEST_F(FtpDownload, FindsAnEscapedName) {
  const std::string file = random_bytes(100000);
  server.put("a dir/the file %.bin", file);
  const pipe_outcome outcome = download(loop, server.url("a%20dir/the%20file%20%25.bin"));
  EXPECT_TRUE(outcome.complete) << outcome.error << server.commands();
  EXPECT_TRUE(outcome.content == file);
  const std::vector<std::string> names = command_names(server.commands());
  const auto refused = std::ranges::find(names, "RETR");
  ASSERT_TRUE(refused != names.end() && refused + 1 != names.end()) << server.commands();
  EXPECT_EQ(refused[1], "PASV") << server.commands();
}

TEST_F(FtpDownload, NeverSendsALineThatAnEscapedNameHides) {
  server.put("a/f.bin", "x");
  EXPECT_NE(download(loop, server.url("a%0D%0ADELE%20f.bin/f.bin")).error, SUCCESS);
  EXPECT_EQ(server.commands().find("<- DELE"), std::string::npos);
}

TEST_F(FtpDownload, RefusesAMissingFileAndAWrongSize) {
  EXPECT_EQ(download(loop, server.url("missing.bin")).error, FTP_RETR_FAILED);
  server.put("file.bin", "12345");
  // Only the origin may say that the task's size is wrong.
  EXPECT_EQ(download(loop, server.url("file.bin"), {.known_size = 6, .is_origin = false}).error,
            FTP_FILE_SIZE_MISMATCH);
}

// Older servers answer a command that they do not know with 500 or 501; the task knows the size elsewhere.
TEST(FtpOlderServer, IsDownloadedFromWithoutTheCommandsThatItDoesNotKnow) {
  const struct {
    const char* name;
    const char* settings;
  } servers[] = {
      {"500",
       "handler.proto_cmds = {k: v for k, v in handler.proto_cmds.items()"
       " if k not in ('FEAT', 'MDTM', 'SIZE')}"},
      {"501",
       "for name in ('FEAT', 'MDTM', 'SIZE'):\n"
       "    setattr(handler, 'ftp_' + name, lambda self, *arg: self.respond('501 Syntax error'))"},
  };
  transfer_loop loop;
  const std::string file = random_bytes(2 * DATA_UNIT_SIZE + 5);
  for (const auto& [name, settings] : servers) {
    SCOPED_TRACE(name);
    ftp_server older{settings};
    const pipe_outcome outcome = download(loop, older.put("file.bin", file), {.known_size = file.size()});
    EXPECT_TRUE(outcome.complete) << outcome.error << older.commands();
    EXPECT_TRUE(outcome.content == file);
  }
}

// Servers that log in without a password, or tell the size nowhere: then the close of the data connection
// marks the file's end, as the reply that follows it confirms. curl takes each of them too, and aria2c those
// that log in with 230 to USER or PASS.
TEST(FtpTerseServer, IsDownloadedFromWithoutAPasswordOrASize) {
  constexpr std::string_view NO_PASSWORD =
      "def user(self, line):\n"
      "    self.username = line\n"
      "    self.handle_auth_success(self.authorizer.get_home_dir('anonymous'), '', 'Come in.')\n"
      "handler.ftp_USER = user\n";
  constexpr std::string_view OK_TO_USER =
      "def user(self, line):\n"
      "    self.username = line\n"
      "    self.authenticated = True\n"
      "    self.fs = self.abstracted_fs(self.authorizer.get_home_dir('anonymous'), self)\n"
      "    self.respond('200 fine, proceed without password')\n"
      "handler.ftp_USER = user\n";
  // Then a USER would start another login.
  constexpr std::string_view LOGGED_IN_GREETING =
      "def greet(self):\n"
      "    self.on_connect()\n"
      "    self.username = 'anonymous'\n"
      "    self.handle_auth_success(self.authorizer.get_home_dir('anonymous'), '', 'Come in.')\n"
      "handler.handle = greet\n";
  constexpr std::string_view NO_SIZE =
      "handler.proto_cmds = {k: v for k, v in handler.proto_cmds.items() if k != 'SIZE'}\n";
  const struct {
    const char* name;
    std::string settings;
    bool is_for_aria2c = true;
  } servers[] = {
      {"230 to USER", std::string{NO_PASSWORD}},
      {"200 to USER", std::string{OK_TO_USER}, false},
      {"230 greeting", std::string{LOGGED_IN_GREETING}, false},
      {"no size", std::string{NO_SIZE}},
      {"neither", std::string{NO_PASSWORD} + std::string{NO_SIZE}},
  };
  transfer_loop loop;
  for (const auto& [name, settings, is_for_aria2c] : servers) {
    ftp_server terse{settings};
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{DATA_UNIT_SIZE}, size_t{3 * DATA_UNIT_SIZE + 123}}) {
      SCOPED_TRACE(std::string{name} + ", " + std::to_string(size) + " bytes");
      const std::string file = random_bytes(size, size);
      const std::string url = terse.put("file.bin", file);
      const pipe_outcome outcome = download(loop, url);
      EXPECT_TRUE(outcome.complete) << outcome.error << terse.commands();
      EXPECT_TRUE(outcome.content == file);
      EXPECT_EQ(outcome.sizes_set, std::vector<uint64_t>{size});

      const temp_dir other;
      EXPECT_EQ(run_command({find_program("curl"), "-sS", "-o", other / "curl", url}).exit_code, 0);
      EXPECT_TRUE(read_file(other / "curl") == file);
      // aria2c, told no size, sometimes sits out its own time-out on an empty file after the transfer ended.
      if (!is_for_aria2c || (size == 0 && settings.find("SIZE") != std::string::npos)) continue;
      const command_outcome aria2c = run_command(
          {find_program("aria2c"), "-q", "--max-tries=1", "--dir=" + other.path(), "--out=aria2c", url});
      EXPECT_EQ(aria2c.exit_code, 0) << aria2c.output;
      EXPECT_TRUE(file_exists(other / "aria2c") && read_file(other / "aria2c") == file);
    }
  }
}

// The close of the data connection ends a transfer of unknown size; the reply after it tells whether all
// came.
TEST(FtpBrokenOffTransfer, FailsWithoutTheServersWordThatItWasWhole) {
  const std::string file = random_bytes(3 * DATA_UNIT_SIZE + 5);
  const struct {
    const char* name;
    ftp_transfer_end end;
  } endings[] = {
      {"426", {.bytes = DATA_UNIT_SIZE + 7, .reply = "426 Connection closed; transfer aborted."}},
      {"451 at the file's end", {.bytes = file.size(), .reply = "451 Local error in processing."}},
      {"a closed control connection", {.bytes = DATA_UNIT_SIZE + 7}},
  };
  transfer_loop loop;
  for (const auto& row : endings) {
    SCOPED_TRACE(row.name);
    scripted_ftp_server server{file, [&row](size_t /*transfer*/) { return row.end; }};
    const pipe_outcome outcome = download(loop, server.url());
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.error, FTP_CONNECTION_CLOSED);
    EXPECT_TRUE(outcome.sizes_set.empty());
  }
  scripted_ftp_server server{file, whole_file};
  const pipe_outcome outcome = download(loop, server.url());
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.content == file);
}

// An HTTP server may send its client to an FTP server, whose URL then goes to the task as a source.
TEST_F(FtpDownload, TakesOverFromAnHttpRedirect) {
  const std::string file = random_bytes(70000);
  const std::string ftp_url = server.put("file.bin", file);
  scripted_server http{[&](const scripted_request&) { return redirect_reply(ftp_url); }};
  EXPECT_EQ(download(loop, http.url()).error, HTTP_ERR_REDIRECTED_TO_FTP);

  const pipe_outcome outcome = download(loop, ftp_url);
  EXPECT_TRUE(outcome.complete) << outcome.error << server.commands();
  EXPECT_TRUE(outcome.content == file);
}

}  // namespace
}  // namespace dravex::test
