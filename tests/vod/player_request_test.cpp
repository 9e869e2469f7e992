#include <string>

#include <gtest/gtest.h>

#include "vod/player_server.h"

namespace dravex {
namespace {

TEST(PlayerRequest, ReadsTheTaskTheFileAndTheStartOfTheRange) {
  struct case_ {
    const char* name;
    std::string request;
    std::optional<player_request> expected;
  };
  const case_ cases[] = {
      {"plain", "GET /5/0 HTTP/1.1\r\nHost: x\r\n\r\n", player_request{5, 0, 0}},
      {"open range", "GET /5/2 HTTP/1.1\r\nRange: bytes=400-\r\n\r\n", player_request{5, 2, 400}},
      // The last character is never read, so a range with an end counts from the start.
      {"closed range", "GET /5/0 HTTP/1.1\r\nRange: bytes=1000-2000\r\n\r\n", player_request{5, 0, 0}},
      {"a start beyond 32 bits", "GET /5/0 HTTP/1.1\r\nRange: bytes=50000000000-\r\n\r\n",
       player_request{5, 0, 50'000'000'000}},
      {"a start beyond 64 bits", "GET /5/0 HTTP/1.1\r\nRange: bytes=99999999999999999999-\r\n\r\n",
       player_request{5, 0, 0}},
      {"no digits", "GET /abc HTTP/1.1\r\n\r\n", player_request{0, 0, 0}},
      {"a header without a colon ends the headers",
       "GET /7/0 HTTP/1.1\r\nodd line\r\nRange: bytes=9-\r\n\r\n", player_request{7, 0, 0}},
      {"not a GET", "POST /5/0 HTTP/1.1\r\n\r\n", std::nullopt},
      {"unfinished head", "GET /5/0 HTTP/1.1\r\n", std::nullopt},
      {"path too long", "GET /" + std::string(5000, '1') + " HTTP/1.1\r\n\r\n", std::nullopt},
  };
  for (const auto& [name, request, expected] : cases) {
    SCOPED_TRACE(name);
    const auto got = http_server_parse_get_request(request);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->task_id, expected->task_id);
    EXPECT_EQ(got->file_index, expected->file_index);
    EXPECT_EQ(got->range_start, expected->range_start);
  }
}

}  // namespace
}  // namespace dravex
