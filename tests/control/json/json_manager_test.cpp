// The commands against a running manager and engine, downloading from a local nginx.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "control/json/json_interface.h"
#include "control/manager_fixture.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "platform/text/charset.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// The code starts as FAILURE, so an answer that nobody filled in cannot pass for a success.
struct answer {
  result code = FAILURE;
  std::string text;
};

// Both helpers below go through call, so the tests see a task just as a host would: by its number
// and by the reply text. downloads_ and state_ come from the base fixture.
class JsonManager : public manager_test {
 protected:
  static answer call(std::string_view request) {
    auto [code, text] = json_command(request);
    return {code, std::move(text)};
  }

  // Pastes its arguments into the JSON as they are. A name or URL must therefore already be
  // escaped: a quote would end the string early, and a percent sequence is decoded before parsing.
  // The reply is a code and then the task id. A failure is only recorded here, since a fatal
  // assertion cannot leave a function that returns a value, so callers check the id against 0
  // themselves.
  uint32_t create(const std::string& url, const std::string& name) {
    const answer created = call(R"({"0":["QUIB_URL",")" + downloads_.path() + R"(",")" + name + R"(",")" +
                                url + R"(","","",0,0,""]})");
    EXPECT_EQ(element(created.text, {0}), 0) << created.text;
    return static_cast<uint32_t>(element(created.text, {1}));
  }

  // Element 1 of the reply to command 9 is itself an array, and its own element 1 is the state.
  // The first test meets 1 while the task runs, 2 once it is paused and 3 when it has finished.
  int64_t state_of(uint32_t id) {
    return element(call(R"({"9":[)" + std::to_string(id) + "]}").text, {1, 1});
  }
};

TEST_F(JsonManager, CreatesPausesResumesAndDestroysATask) {
  // At 2 MiB a second, the 3 MiB below take about a second and a half on one connection. That
  // leaves time to see the task running and to pause it before it finishes.
  nginx server{"limit_rate 2m;"};
  const std::string content = random_bytes(3 * 1024 * 1024, 5);
  const std::string url = server.put("file.bin", content);
  // Command 18 replies with a code and the number of tasks. The same reply at the end of the test
  // shows that command 4 took the task off the list.
  EXPECT_EQ(call(R"({"18":[]})").text, "[ 0, 0 ]");

  const uint32_t id = create(url, "file.bin");
  ASSERT_NE(id, 0U);
  EXPECT_EQ(call(R"({"8":[]})").text, "[ 0, 1, [ " + std::to_string(id) + " ] ]");
  // No start command was sent: creating the task is enough to make it run. If the state is never
  // reached, the replies to commands 9 and 12 are printed to help find the reason.
  ASSERT_TRUE(wait_until([&] { return state_of(id) == 1; }))
      << call(R"({"9":[)" + std::to_string(id) + "]}").text
      << call(R"({"12":[)" + std::to_string(id) + "]}").text;
  EXPECT_EQ(call(R"({"2":[)" + std::to_string(id) + "]}").text, "[ 0, 0 ]");
  ASSERT_TRUE(wait_until([&] { return state_of(id) == 2; })) << "paused";
  // After the leading code comes one result for each id: 0 for the paused task and 102434 for
  // 999999, which no task has. One bad id does not keep the others from being resumed.
  EXPECT_EQ(call(R"({"3":[)" + std::to_string(id) + ", 999999]}").text, "[ 0, 0, 102434 ]");
  ASSERT_TRUE(wait_until([&] { return state_of(id) == 3; })) << "finished";
  // The manager may name the finished file a pass after it reports the task's success.
  EXPECT_TRUE(wait_until([&] { return file_exists(downloads_ / "file.bin"); }));
  EXPECT_EQ(read_file(downloads_ / "file.bin"), content);
  EXPECT_EQ(call(R"({"21":[)" + std::to_string(id) + ",0]}").text, "[ 1, " + std::to_string(id) + " ]");
  // Only the start is compared: the code, the id and the scheme of the URL.
  EXPECT_TRUE(call(R"({"22":[)" + std::to_string(id) + "]}")
                  .text.starts_with("[ 0, " + std::to_string(id) + ", \"http:"));

  // Command 4 takes pairs of an id and a number. With 1 as the number, the finished file leaves
  // the disk along with the task, as the next check shows.
  EXPECT_EQ(call(R"({"4":[[)" + std::to_string(id) + ",1]]}").text, "[ 0, 0 ]");
  EXPECT_FALSE(file_exists(downloads_ / "file.bin"));
  EXPECT_EQ(call(R"({"18":[]})").text, "[ 0, 0 ]");
}

TEST_F(JsonManager, RefusesHostileArgumentsAndKeepsTheSettings) {
  const std::string settings_before = read_file(state_ / "quib.cfg");
  // A refusal takes one of two forms here. Command 23 fails with a result code and an empty text,
  // while the others succeed as calls and carry the error number in the reply. In the raw strings
  // \n and \r are JSON escapes that the parser turns into control characters. The last row adds up
  // to 4294967294, too much for a signed 32-bit number, and must still give an empty page.
  const std::vector<std::tuple<const char*, std::string, result, std::string>> cases = {
      {"wrong types", R"({"0":{"2":5}})", SUCCESS, "[105477]"},
      {"a missing argument", R"({"0":["x","",""]})", SUCCESS, "[105477]"},
      {"a line feed in the folder", R"({"23":["/tmp\nquib.http_server_port=1"]})", INVALID_FILE_PATH, ""},
      {"a folder too long", R"({"23":[")" + std::string(600, 'd') + R"("]})", INVALID_FILE_PATH, ""},
      {"a line feed in the URL", R"({"0":["QUIB_URL","","","http://127.0.0.1:1/a%0D%0AX: y","","",0,0,""]})",
       SUCCESS, "[102439]"},
      {"a line feed in the referrer",
       R"({"0":["QUIB_URL","","","http://127.0.0.1:1/a","r\nX: y","",0,0,""]})", SUCCESS, "[102439]"},
      {"a line feed inside the cookie",
       R"({"0":["QUIB_PICKCODE","","","http://127.0.0.1:1/a","","",0,0,"Cookie: a\r\nX: y\r\n"]})", SUCCESS,
       "[102439]"},
      {"a task id of the wrong type", R"({"2":[[1]]})", SUCCESS, "[105477]"},
      {"a pair that is no pair", R"({"4":[5]})", SUCCESS, "[105477]"},
      {"a page past the end", R"({"19":[2147483647, 2147483647]})", SUCCESS, "[ 0, 0, [ ] ]"},
  };
  for (const auto& [name, request, code, reply] : cases) {
    SCOPED_TRACE(name);
    const answer got = call(request);
    EXPECT_EQ(got.code, code);
    EXPECT_EQ(got.text, reply);
  }
  // The list word is a number, never an address: a task made with one is made without a list.
  const answer listed = call(R"({"0":["QUIB_URL","","","http://127.0.0.1:1/listed.bin","","",1,1,""]})");
  EXPECT_EQ(element(listed.text, {0}), 0) << listed.text;
  // The count is 1 after all the requests above, so the task just made is the only one and no
  // refused row left a task behind.
  EXPECT_EQ(call(R"({"18":[]})").text, "[ 0, 1 ]");
  EXPECT_EQ(read_file(state_ / "quib.cfg"), settings_before);
}

TEST_F(JsonManager, TakesADownloadFolderShorterThan511Bytes) {
  // The slash and 509 letters make 510 bytes, the longest folder that is taken. The same path with
  // a closing slash has 511 and is refused, so the two calls stand on either side of the limit.
  const std::string longest = '/' + std::string(509, 'd');
  EXPECT_EQ(call(R"({"23":[")" + longest + R"(/"]})").code, INVALID_FILE_PATH);
  const answer taken = call(R"({"23":[")" + longest + R"("]})");
  EXPECT_EQ(taken.code, SUCCESS);
  EXPECT_EQ(taken.text, "[0]");
  // The folder is already in the settings file when the reply arrives, with no wait in between.
  EXPECT_NE(read_file(state_ / "quib.cfg").find(longest), std::string::npos);
}

TEST_F(JsonManager, AnswersTheSpeedsAsBusyWhileTheListLoads) {
  EXPECT_EQ(call(R"({"10":[]})").text, "[ 0, 0 ]");
  // Changes the manager's flag inside on_manager and returns SUCCESS, so that the caller can
  // assert that the change was really made.
  const auto set_loading = [](bool loading) {
    return on_manager([loading] {
      dt_mgr().locked = loading;
      return SUCCESS;
    });
  };
  ASSERT_EQ(set_loading(true), SUCCESS);
  // Both replies are taken while the flag is set but compared only after it is cleared, so a
  // mismatch is reported with the manager already back in its normal state.
  const answer download = call(R"({"10":[]})");
  const answer upload = call(R"({"11":[]})");
  ASSERT_EQ(set_loading(false), SUCCESS);
  EXPECT_EQ(download.text, "[ 102403, 0 ]");
  EXPECT_EQ(upload.text, "[ 102403, 0 ]");
}

TEST_F(JsonManager, CreatesSeveralTasksOnlyWhenEveryItemIsSound) {
  // This item has ten elements, while the broken one below stops after nine.
  const std::string item =
      R"(["x",")" + downloads_.path() + R"(","a/b.txt","http://127.0.0.1:1/multi.bin","","",0,0,"","0"])";
  const std::string broken = R"(["x","","n","http://127.0.0.1:1/other.bin","","",0,0,""])";
  // The sound item comes first on purpose. Code that made tasks while still reading the list would
  // have made one before it met the broken item, and the count below would be 1.
  EXPECT_EQ(call(R"({"1":{"TASK_PARA":[)" + item + "," + broken + "]}}").text, "[105477]");
  EXPECT_EQ(call(R"({"18":[]})").text, "[ 0, 0 ]") << "nothing was made";
  EXPECT_EQ(call(R"({"1":{"TASK_PARA":[]}})").text, "[ 0 ]");

  const answer made = call(R"({"1":{"TASK_PARA":[)" + item + "]}}");
  // After the leading code comes a pair for the item: its own code at {1, 0} and its task id at
  // {1, 1}.
  ASSERT_EQ(element(made.text, {1, 0}), 0) << made.text;
  const auto id = static_cast<uint32_t>(element(made.text, {1, 1}));
  const std::string info = call(R"({"9":[)" + std::to_string(id) + "]}").text;
  // The quotes are part of the search, so the whole name must be a, not just its beginning.
  EXPECT_NE(info.find("\"a\""), std::string::npos) << "the name ends before its separator: " << info;
  EXPECT_NE(element(info, {1, 13}), 0) << "an item without a flag text is the remote kind";
}

// A name that the engine would refuse when the task starts is refused at once, and a name of dots alone is
// taken as none: the task is named after its URL.
TEST_F(JsonManager, RefusesANameWithControlCharactersAndTakesDotsForNone) {
  // The first two names hold JSON escapes for an escape character and a line feed. The third is
  // percent-encoded: C2 9B is the UTF-8 form of U+009B, a control character above the ASCII range,
  // which a check for bytes below 0x20 would miss.
  for (const std::string name : {R"(bad\u001b[31m.bin)", R"(bad\nname.bin)", "c1%C2%9B2J.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(R"({"0":["QUIB_URL",")" + downloads_.path() + R"(",")" + name +
                   R"(","http://127.0.0.1:1/named.bin","","",0,0,""]})")
                  .text,
              "[102444]");
  }
  EXPECT_EQ(call(R"({"18":[]})").text, "[ 0, 0 ]") << "nothing was made";
  for (const std::string name : {"..", "..."}) {
    SCOPED_TRACE(name);
    // The length of the name goes into the URL to tell the two tasks apart: two dots give
    // from-url2.bin and three give from-url3.bin.
    const uint32_t id = create("http://127.0.0.1:1/from-url" + std::to_string(name.size()) + ".bin", name);
    ASSERT_NE(id, 0U);
    const std::string shown = call(R"({"9":[)" + std::to_string(id) + "]}").text;
    EXPECT_NE(shown.find("\"from-url" + std::to_string(name.size()) + ".bin\""), std::string::npos) << shown;
  }
}

// A reply is JSON text, and so UTF-8, whatever bytes a name was given in.
TEST_F(JsonManager, ShowsEveryNameAsUtf8) {
  // The request is percent-decoded before it is parsed, so these reach the handler as raw bytes.
  const uint32_t gbk = create("http://127.0.0.1:1/gbk.bin", "%C4%E3%BA%C3.bin");
  ASSERT_NE(gbk, 0U);
  const std::string shown = call(R"({"9":[)" + std::to_string(gbk) + "]}").text;
  // These six bytes are the UTF-8 form of the two characters that the request gave as the GBK
  // pairs C4 E3 and BA C3.
  EXPECT_NE(shown.find("\"\xE4\xBD\xA0\xE5\xA5\xBD.bin\""), std::string::npos) << shown;
  EXPECT_EQ(call(R"({"0":["QUIB_URL","","%FF%FE.bin","http://127.0.0.1:1/no.bin","","",0,0,""]})").text,
            "[102444]")
      << "no code page reads it";

  // Command 1 converts only what is not UTF-8: a name with two-byte characters is UTF-8 as it stands.
  const answer made = call(R"({"1":{"TASK_PARA":[["x",")" + downloads_.path() +
                           R"(","jos%C3%A9.bin","http://127.0.0.1:1/multi.bin","","",0,0,"","0"]]}})");
  ASSERT_EQ(element(made.text, {1, 0}), 0) << made.text;
  const auto accented = static_cast<uint32_t>(element(made.text, {1, 1}));
  const std::string accented_shown = call(R"({"9":[)" + std::to_string(accented) + "]}").text;
  // C3 A9 is also a valid GBK pair for another character. Finding the same two bytes in the reply
  // shows that the name was not converted.
  EXPECT_NE(accented_shown.find("\"jos\xC3\xA9.bin\""), std::string::npos) << accented_shown;

  // A host's own call takes such a name as it stands.
  uint32_t raw = 0;
  // The id is written to raw inside the lambda and read in the loop below. The lengths are passed
  // beside the pointers, and the name begins with two bytes that can occur in no UTF-8 text.
  ASSERT_EQ(on_manager([&] {
              const std::string name = "\xFF\xFEraw.bin";
              const std::string url = "http://127.0.0.1:1/raw.bin";
              return dt_create_task({.type = 0,
                                     .file_path = downloads_.path().c_str(),
                                     .file_path_length = static_cast<uint32_t>(downloads_.path().size()),
                                     .file_name = name.c_str(),
                                     .file_name_length = static_cast<uint32_t>(name.size()),
                                     .url = url.c_str(),
                                     .url_length = static_cast<uint32_t>(url.size())},
                                    raw);
            }),
            SUCCESS);
  for (const uint32_t id : {gbk, accented, raw}) {
    const std::string reply = call(R"({"9":[)" + std::to_string(id) + "]}").text;
    EXPECT_TRUE(is_valid_utf8(reply)) << reply;
    // The parsed object belongs to the test and is released below. json_object_put accepts null,
    // so a reply that fails to parse needs no branch of its own.
    json_object* parsed = json_tokener_parse(reply.c_str());
    EXPECT_NE(parsed, nullptr) << reply;
    json_object_put(parsed);
  }
}

}  // namespace
}  // namespace dravex::test
