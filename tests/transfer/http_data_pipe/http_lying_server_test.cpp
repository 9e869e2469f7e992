// A server that lies about its body gets a failure with a code, never a wrong file and never a wrong size.

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/text/formatter.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "transfer/pipe_harness.h"

namespace dravex::test {
namespace {

const std::string FILE_BYTES = random_bytes(300000);
constexpr size_t UNITS_ON_DISK = 2;
constexpr uint64_t RESUME_AT = UNITS_ON_DISK * DATA_UNIT_SIZE;

struct lie {
  std::string_view name;
  bool is_resumed;  // the task knows the size and has the first units; else it starts from nothing
  std::function<scripted_reply(const scripted_request&)> reply;
  result error;  // SUCCESS: the file comes right
};

scripted_reply chunked_with_size_line(std::string_view line) {
  return {
      .bytes = raw_reply(200, "Transfer-Encoding: chunked\r\n", ka_format("%s\r\nabcdef\r\n0\r\n\r\n", line))
                   .bytes,
      .then_close = true};
}

const lie LIES[] = {
    {"an honest server", true, [](auto& asked) { return honest_reply(asked, FILE_BYTES); }, SUCCESS},
    {"the whole file for a later range", true, [](auto&) { return sized_reply(200, FILE_BYTES); },
     HTTP_ERR_RANGE_IGNORED},
    {"a range from another start", true,
     [](auto& asked) { return partial_reply(FILE_BYTES, asked.range_start() + 1, FILE_BYTES.size()); },
     HTTP_ERR_RANGE_IGNORED},
    {"a 200 that claims the range", true,
     [](auto& asked) {
       const std::string rest = FILE_BYTES.substr(asked.range_start());
       return sized_reply(200, rest);
     },
     HTTP_ERR_RANGE_IGNORED},
    {"more bytes than the file has left", true,
     [](auto& asked) {
       return sized_reply(206, FILE_BYTES.substr(asked.range_start() - 1),
                          ka_format("Content-Range: bytes %llu-%llu/%llu\r\n", asked.range_start(),
                                    FILE_BYTES.size() - 1, FILE_BYTES.size()));
     },
     HTTP_ERR_RANGE_IGNORED},
    {"an empty body for a known file", true, [](auto&) { return sized_reply(200); }, HTTP_ERR_WRONG_FILE},
    {"an empty body for a later range", true, [](auto&) { return sized_reply(206); }, HTTP_ERR_WRONG_FILE},
    {"a total of 0", true,
     [](auto& asked) {
       return sized_reply(
           206, "x",
           ka_format("Content-Range: bytes %llu-%llu/0\r\n", asked.range_start(), asked.range_start()));
     },
     HTTP_ERR_WRONG_FILE},
    {"a negative length", false, [](auto&) { return raw_reply(200, "Content-Length: -5\r\n", "abc"); },
     HTTP_ERR_WRONG_FILE},
    {"an overflowing length", false,
     [](auto&) { return raw_reply(200, "content-length: 99999999999999999999999\r\n", "abc"); },
     HTTP_ERR_WRONG_FILE},
    {"another size than the task's", true, [](auto&) { return sized_reply(200, FILE_BYTES + "tail"); },
     HTTP_ERR_RANGE_IGNORED},
    {"a length that breaks off", false,
     [](auto&) { return break_off_after(200000, sized_reply(200, FILE_BYTES)); }, SOCKET_CLOSED},
    {"a close inside chunk data", false,
     [](auto&) { return break_off_after(200000, chunked_reply(FILE_BYTES, 70000)); }, SOCKET_CLOSED},
    {"a close between chunks", false,
     [](auto&) { return break_off_after(70008, chunked_reply(FILE_BYTES, 70000)); }, HTTP_ERR_BAD_CHUNK},
    {"a size line without digits", false, [](auto&) { return chunked_with_size_line("zz"); },
     HTTP_ERR_BAD_CHUNK},
    {"a size line of blanks", false, [](auto&) { return chunked_with_size_line("  "); }, HTTP_ERR_BAD_CHUNK},
    {"an endless size line", false,
     [](auto&) { return chunked_with_size_line("6;" + std::string(5000, 'x')); }, HTTP_ERR_BAD_CHUNK},
    {"endless trailer fields", false,
     [](auto&) {
       std::string fields;
       for (int field = 0; field < 20000; ++field) fields += "X: y\r\n";
       return scripted_reply{
           .bytes = raw_reply(200, "Transfer-Encoding: chunked\r\n", "6\r\nabcdef\r\n0\r\n" + fields).bytes,
           .then_close = true};
     },
     HTTP_ERR_BAD_CHUNK},
    {"a close that cuts a known file short", true,
     [](auto& asked) {
       return break_off_after(
           50000, close_delimited_reply(FILE_BYTES.substr(asked.range_start()), "Accept-Ranges: none\r\n"));
     },
     HTTP_ERR_RANGE_IGNORED},
    {"a close-delimited body from a later range", true,
     [](auto& asked) {
       const std::string fields =
           ka_format("Content-Range: bytes %llu-%llu/*\r\n", asked.range_start(), FILE_BYTES.size() - 1);
       return break_off_after(
           70000, {.bytes = raw_reply(206, fields, FILE_BYTES.substr(asked.range_start())).bytes});
     },
     SOCKET_CLOSED},
    {"a length that is no number", false,
     [](auto&) {
       return scripted_reply{.bytes = raw_reply(200, "Content-Length: crap\r\n", FILE_BYTES).bytes,
                             .then_close = true};
     },
     HTTP_ERR_WRONG_FILE},
    {"two lengths", false, [](auto&) { return sized_reply(200, FILE_BYTES, "Content-Length: 1000\r\n"); },
     HTTP_ERR_WRONG_FILE},
    {"a transfer coding that we cannot undo", false,
     [](auto&) {
       return scripted_reply{.bytes = raw_reply(200, "Transfer-Encoding: gzip\r\n", FILE_BYTES).bytes,
                             .then_close = true};
     },
     HTTP_ERR_WRONG_FILE},
    {"interim replies before the reply", true,
     [](auto& asked) {
       scripted_reply reply = honest_reply(asked, FILE_BYTES);
       reply.bytes =
           "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
           "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n" +
           reply.bytes;
       return reply;
     },
     SUCCESS},
    {"an error page for a binary file", false,
     [](auto&) { return sized_reply(200, "<!DOCTYPE html><p>gone</p>", "Content-Type: text/html\r\n"); },
     HTTP_ERR_WRONG_FILE},
    {"a chunked error page", false,
     [](auto&) { return chunked_reply("<!DOCTYPE html><p>gone</p>", 5, "Content-Type: text/html\r\n"); },
     HTTP_ERR_WRONG_FILE},
};

TEST(HttpLyingServer, NeverFinishesWithWrongBytesOrAWrongSize) {
  transfer_loop loop;
  for (const lie& each : LIES) {
    SCOPED_TRACE(each.name);
    scripted_server server{each.reply};
    const std::string_view present = each.is_resumed ? std::string_view{FILE_BYTES}.substr(0, RESUME_AT) : "";
    const pipe_outcome outcome = download(
        loop, server.url(), {.known_size = each.is_resumed ? FILE_BYTES.size() : 0, .present = present});

    EXPECT_EQ(outcome.complete, each.error == SUCCESS);
    if (!outcome.complete) {
      EXPECT_EQ(outcome.error, each.error);
    }
    EXPECT_EQ(outcome.misplaced_pieces, 0U);
    EXPECT_TRUE(outcome.sizes_set.empty() || outcome.sizes_set == std::vector<uint64_t>{FILE_BYTES.size()});
    for (size_t unit = 0; unit < outcome.received_units.size(); ++unit) {
      if (!outcome.received_units[unit]) continue;
      EXPECT_TRUE(outcome.content.substr(unit * DATA_UNIT_SIZE, DATA_UNIT_SIZE) ==
                  FILE_BYTES.substr(unit * DATA_UNIT_SIZE, DATA_UNIT_SIZE))
          << "unit " << unit;
    }
  }
}

// Size 0 finishes a task whatever it holds, so only the origin's whole answer may give it.
TEST(HttpLyingServer, PassesSizeZeroOnlyForAnEmptyFileFromTheOrigin) {
  transfer_loop loop;
  scripted_server server{[](auto&) { return sized_reply(200); }};
  EXPECT_EQ(download(loop, server.url()).sizes_set, std::vector<uint64_t>{0});
  EXPECT_TRUE(download(loop, server.url(), {.is_origin = false}).sizes_set.empty());
  EXPECT_TRUE(download(loop, server.url(), {.known_size = FILE_BYTES.size()}).sizes_set.empty());
}

// Folded and relative locations, resolved against the URL just requested.
TEST(HttpLyingServer, FollowsRelativeRedirectsWithoutLettingLinesIntoTheRequest) {
  transfer_loop loop;
  scripted_server server{[](const scripted_request& asked) {
    if (asked.target == "/dir/file.bin") return redirect_reply("next.bin\r\n X-Injected: 1");
    if (asked.target.starts_with("/dir/next.bin"))
      return redirect_reply("/x?u=http://elsewhere.invalid/y.bin");
    return honest_reply(asked, FILE_BYTES);
  }};
  const pipe_outcome outcome = download(loop, server.url("/dir/file.bin"));
  EXPECT_TRUE(outcome.complete) << outcome.error;
  EXPECT_TRUE(outcome.content == FILE_BYTES);

  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 3U);
  EXPECT_EQ(requests[1].target, "/dir/next.bin%20X-Injected:%201");
  EXPECT_EQ(requests[2].target, "/x?u=http://elsewhere.invalid/y.bin");
  for (const scripted_request& request : requests) EXPECT_FALSE(request.field("X-Injected"));
}

}  // namespace
}  // namespace dravex::test
