// What an FTP pipe reads from replies, and the URLs that it refuses to turn into commands.

#include <gtest/gtest.h>

#include "transfer/ftp_data_pipe/ftp_reply.h"
#include "transfer/ftp_data_pipe/ftp_resource.h"

namespace dravex::test {
namespace {

TEST(FtpReply, TakesTheFirstCompleteReplyAfterItsContinuationLines) {
  const auto reply = ftp_parse_reply("220-welcome\r\n220-to the server\r\n220 ready\r\n331 next");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, ftp_code::GREETING);
  EXPECT_EQ(reply->text, "ready");
  EXPECT_EQ(reply->lines.size(), 43U);
  EXPECT_FALSE(ftp_parse_reply("230-logged in\r\n230"));
}

// The address of a passive reply is never used: a server must not send the data connection elsewhere.
TEST(FtpReply, ReadsOnlyThePortOfAPassiveReply) {
  uint16_t port = 0;
  EXPECT_EQ(ftp_parse_passive_port("Entering Passive Mode (10,1,2,3,19,137).", port), SUCCESS);
  EXPECT_EQ(port, 5001);
  for (const std::string_view bad : {"(1,2,3,4,5)", "(1,2,3,4,256,1)", "(1,2,3,4,a,1)", ")1,2,3,4,5,6("}) {
    EXPECT_EQ(ftp_parse_passive_port(bad, port), FTP_BAD_PASV_REPLY) << bad;
  }
}

// A size in kilobytes is rounded, and a cut file would pass for a whole one.
TEST(FtpReply, TakesATransferSizeOnlyInBytes) {
  EXPECT_EQ(ftp_parse_transfer_size("Opening BINARY mode data connection for f.bin (1234 bytes)"), 1234U);
  EXPECT_FALSE(ftp_parse_transfer_size("12.5 kbytes to download"));
  EXPECT_FALSE(ftp_parse_transfer_size("Opening data connection (12 kbytes)"));
  EXPECT_FALSE(ftp_parse_transfer_size("Opening data connection"));
}

// Escaped control bytes are refused where their decoded form would be sent; a directory is no file, and a
// query no part of a name.
TEST(FtpResource, RefusesUrlsThatNameNoFileOrWouldBringControlBytesIntoACommand) {
  resource_ptr server;
  for (const std::string_view url : {"ftp://h.invalid/pub/f.bin", "ftp://h.invalid/f.bin"}) {
    EXPECT_EQ(ftp_resource_create(url, true, server), SUCCESS) << url;
  }
  for (const std::string_view url :
       {"ftp://u%0D%0ADELE%20x:p@h.invalid/f.bin", "ftp://u:p%0A@h.invalid/f.bin", "http://h.invalid/f.bin",
        "ftp://h.invalid/pub/", "ftp://h.invalid/", "ftp://h.invalid", "ftp://h.invalid/a.bin?x=1",
        "ftp://h.invalid/pub?x=1/a.bin", ""}) {
    EXPECT_EQ(ftp_resource_create(url, true, server), FTP_INVALID_URL) << url;
  }
}

}  // namespace
}  // namespace dravex::test
