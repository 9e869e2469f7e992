// The web API requests through the engine's small HTTP jobs, against a stand-in service on loopback.
#include "control/pickcode_task/pickcode_request.h"

#include <string>

#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "manager/settings.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using PickcodeWebApi = manager_test;

scripted_reply json_reply(const std::string& body) {
  return {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nContent-Type: application/json\r\n\r\n" + body};
}

TEST_F(PickcodeWebApi, AskTheServiceWithTheCookieAsGiven) {
  const std::string listing =
      R"({"state":true,"data":{"name":"Photos","size":7,"list":[)"
      R"({"pc":"p1","pt":"Photos/a.jpg","si":5},{"pc":"p2","pt":"Photos/b/c.jpg","si":2}]}})";
  scripted_server service{[&](const scripted_request& request) {
    if (request.target.starts_with("/app/chrome/downfolder?pickcode=f%2F1")) return json_reply(listing);
    return json_reply(R"({"state":false,"errno":990001,"error":"no"})");
  }};
  ASSERT_EQ(on_manager([&] {
              return zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(service.port()));
            }),
            SUCCESS);

  const std::vector<std::pair<std::string, std::string>> cookies = {
      {"Cookie:a=b", "a=b"}, {"Cookie: a=b; c=d\r\n", "a=b; c=d"}, {"a=b", "a=b"}};
  for (const auto& [given, arrived] : cookies) {
    SCOPED_TRACE(given);
    pickcode_item item{.kind = item_kind::FOLDER, .pick_code = "f/1"};
    const std::string cookie = pickcode_cookie(given);
    ASSERT_EQ(on_manager([&] { return pickcode_parser_request(item, cookie); }), SUCCESS);
    ASSERT_TRUE(wait_until([&] { return item.state.load() != item_state::REQUESTING; }));
    ASSERT_EQ(item.state.load(), item_state::PARSED) << item.error;
    EXPECT_EQ(item.name, "Photos");
    ASSERT_EQ(item.entries.size(), 2U);
    EXPECT_EQ(item.entries[1].relative_path, "b/c.jpg");
    EXPECT_EQ(service.requests().back().field("Cookie"), arrived);
    ignore_result(on_manager([&] {
      pickcode_parser_close(item);
      return SUCCESS;
    }));
  }

  pickcode_item refused{.kind = item_kind::FOLDER, .pick_code = "other"};
  ASSERT_EQ(on_manager([&] { return pickcode_parser_request(refused, pickcode_cookie("a=b")); }), SUCCESS);
  ASSERT_TRUE(wait_until([&] { return refused.state.load() != item_state::REQUESTING; }));
  EXPECT_EQ(refused.state.load(), item_state::FAILED);
  EXPECT_EQ(refused.error, PICKCODE_SERVICE_990001);
  EXPECT_EQ(refused.server_message, "no");
}

TEST_F(PickcodeWebApi, FailOnABrokenTransfer) {
  scripted_server service{[](const scripted_request& /*request*/) {
    return scripted_reply{.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"state\":true",
                          .then_close = true};
  }};
  ASSERT_EQ(on_manager([&] {
              return zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(service.port()));
            }),
            SUCCESS);
  pickcode_item item{.pick_code = "c1"};
  ASSERT_EQ(on_manager([&] { return pickcode_parser_request(item, pickcode_cookie("a=b")); }), SUCCESS);
  ASSERT_TRUE(wait_until([&] { return item.state.load() != item_state::REQUESTING; }));
  EXPECT_EQ(item.state.load(), item_state::FAILED);
  EXPECT_EQ(item.error, PICKCODE_TRANSFER_FAILED);
}

}  // namespace
}  // namespace dravex::test
