#include "control/json/json_interface.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravex::test {
namespace {

constexpr uint32_t REPLY_ROOM = 20480;

struct outcome {
  result code;
  std::string reply;
};

outcome call(std::string_view request, uint32_t room = REPLY_ROOM) {
  std::vector<char> reply(room, '\0');
  uint32_t length = room;
  const result code = mc_json_call(request, reply, length);
  return {code, std::string{reply.data(), strnlen(reply.data(), reply.size())}};
}

TEST(JsonCommands, AnswerEveryRequestWithoutEndingTheProcess) {
  const std::vector<std::tuple<const char*, std::string_view, result, std::string_view>> cases = {
      {"encoded once", "%7B%2217%22%3A%5B%5D%7D", SUCCESS, "[0]"},
      {"encoded twice", "%257B%252217%2522%253A%255B%255D%257D", SUCCESS, "[0]"},
      {"plain", R"({"17":[]})", SUCCESS, "[0]"},
      {"not JSON", "{\"17\":", JSON_NOT_JSON, ""},
      {"no object", R"(["18"])", FAILURE, ""},
      {"an empty object", "{}", FAILURE, ""},
      {"an index past the table", R"({"24":[]})", JSON_UNKNOWN_COMMAND, ""},
      {"a negative index", R"({"-1":[]})", JSON_UNKNOWN_COMMAND, ""},
      {"an object for an array", R"({"17":{"2":5}})", SUCCESS, "[105477]"},
      {"a number for an array", R"({"14":5})", SUCCESS, "[105477]"},
      {"null for an array", R"({"14":null})", SUCCESS, "[105477]"},
      {"an array for a text", R"({"14":[[1]]})", SUCCESS, "[105477]"},
      {"a missing argument", R"({"14":[]})", SUCCESS, "[105477]"},
      {"a command that answers nothing", R"({"14":["cdnuni"]})", SUCCESS, ""},
      {"command 16 without a host callback", R"({"16":[]})", JSON_UNKNOWN_COMMAND, ""},
      {"only the first member counts", R"({"20":[], "17":[]})", SUCCESS, ""},
      {"text after the object", std::string_view{"{\"17\":[]}\0junk", 14}, SUCCESS, "[0]"},
  };
  for (const auto& [name, request, code, reply] : cases) {
    SCOPED_TRACE(name);
    const outcome got = call(request);
    EXPECT_EQ(got.code, code);
    EXPECT_EQ(got.reply, reply);
  }
}

TEST(JsonCommands, CombineRepliesIntoOneArrayOrWriteNothing) {
  const std::vector<std::tuple<std::string_view, result, std::string_view>> cases = {
      {R"({"17":[]})", SUCCESS, "[0]"},
      {R"({"17":[{"14":["cdntel"]},{"20":[]},{"14":[]}]})", SUCCESS, "[0, [0], [0], [105477]]"},
      {R"({"17":[{"17":[{"17":[]}]}]})", SUCCESS, "[0, [0, [0]]]"},
      {R"({"17":[{"14":["cdntel"]},{"99":[]}]})", SUCCESS, "[105474]"},
      {R"({"17":[5]})", SUCCESS, "[-1]"},
      {R"({"17":[{"16":[]}]})", SUCCESS, "[105474]"},
  };
  for (const auto& [request, code, reply] : cases) {
    SCOPED_TRACE(request);
    const outcome got = call(request);
    EXPECT_EQ(got.code, code);
    EXPECT_EQ(got.reply, reply);
  }

  // A combined reply that does not fit leaves no broken text behind, and says how much room it needs.
  const std::string_view request = R"({"17":[{"14":[]},{"14":[]},{"14":[]}]})";
  const std::string whole = "[0, [105477], [105477], [105477]]";
  for (uint32_t room = 0; room <= whole.size(); ++room) {
    SCOPED_TRACE(room);
    std::vector<char> reply(room + 1, 'x');
    reply.back() = '\0';
    uint32_t length = room;
    ASSERT_EQ(mc_json_call(request, std::span{reply}.first(room), length), JSON_REPLY_TOO_SMALL);
    if (room > 0) {
      EXPECT_EQ(reply[0], '\0');
    }
    EXPECT_GE(length, whole.size() + 1);
  }
  EXPECT_EQ(call(request, static_cast<uint32_t>(whole.size() + 1)).reply, whole);
}

TEST(JsonCommands, AReplyThatDoesNotFitAsksForItsSize) {
  std::vector<char> reply(3, 'x');
  uint32_t length = 3;
  EXPECT_EQ(mc_json_call(R"({"14":[]})", reply, length), JSON_REPLY_TOO_SMALL);
  EXPECT_EQ(length, std::string_view{"[105477]"}.size() + 1);
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "xxx");
}

uint32_t write_hello(void* /*args*/, char* reply, uint32_t* length) {
  constexpr std::string_view HELLO = "[ \"hello\" ]";
  if (*length <= HELLO.size()) return JSON_REPLY_TOO_SMALL;
  std::ranges::copy(HELLO, reply);
  reply[HELLO.size()] = '\0';
  return SUCCESS;
}

TEST(JsonCommands, HandTheHostsCommandToItsCallback) {
  mc_set_show_all_tasks_callback(write_hello);
  EXPECT_EQ(call(R"({"16":{"any":1}})").reply, "[ \"hello\" ]");
  EXPECT_EQ(call(R"({"17":[{"16":[]}]})").reply, "[0, [ \"hello\" ]]");
}

}  // namespace
}  // namespace dravex::test
