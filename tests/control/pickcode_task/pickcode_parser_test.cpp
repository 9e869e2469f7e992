/*
 * Feeds hand-written service replies to the pick-code parsers and checks the names, paths,
 * addresses and errors they store in an item. A folder reply yields a list of entries that each
 * carry their own error, while a file reply yields one name, pick code and address. The recurring
 * concern is that text from the service ends up as a path on disk, so separators, "..", overlong
 * names and control bytes each have cases. The last test covers the other direction, the address
 * of a request.
 */
#include "control/pickcode_task/pickcode_parser.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/control_byte_names.h"

namespace dravex::test {
namespace {

pickcode_item folder_item() {
  return pickcode_item{.kind = item_kind::FOLDER, .pick_code = "abc"};
}

pickcode_item file_item() {
  return pickcode_item{.pick_code = "c1"};
}

// The pieces go in as they stand, without escaping, so callers pass text that is already valid
// inside a JSON string. The size is fixed, as the tests using this look at the other members.
std::string file_reply(std::string_view name, std::string_view code, std::string_view url) {
  return R"({"state":true,"data":{"f":{"file_name":")" + std::string{name} +
         R"(","file_size":65536,"pick_code":")" + std::string{code} + R"(","url":{"url":")" +
         std::string{url} + R"("}}}})";
}

// One bad entry does not fail the listing: the call succeeds and the error stays with the entry.
// In the first entry the backslashes count as separators, the leading Photos is dropped as the
// folder's own name, and blanks around a component are trimmed, which leaves 2020/a.jpg.
TEST(PickcodeReplies, FolderEntriesStayInsideTheFolder) {
  pickcode_item item = folder_item();
  ASSERT_EQ(pickcode_parser_dir(item, R"({"state":true,"data":{"name":"Photos  ","size":123,"list":[
      {"pc":"abc","pt":"Photos\\2020\\ a.jpg ","si":5},
      {"pc":"up","pt":"Photos/../../etc/passwd","si":1},
      {"pc":"long","pt":"Photos/)" + std::string(600, 'x') +
                                          R"(","si":2},
      {"pc":"after","pt":"Photos/b.txt","si":0},
      {"pc":"wide","pt":"Photos/)" + std::string(502, 'x') +
                                          R"(\u00e9","si":3}]}})"),
            SUCCESS);
  EXPECT_EQ(item.name, "Photos");
  EXPECT_EQ(item.file_size, 123U);
  ASSERT_EQ(item.entries.size(), 5U);
  EXPECT_EQ(item.entries[0].relative_path, "2020/a.jpg");
  EXPECT_EQ(item.entries[0].error, SUCCESS);
  EXPECT_EQ(item.entries[1].error, PICKCODE_BAD_NAME) << "a path that climbs out is refused";
  EXPECT_EQ(item.entries[2].error, PICKCODE_BAD_NAME) << "a path that does not fit is refused";
  // "Photos/" takes 7 of the 510 bytes, which leaves 503.
  EXPECT_EQ(item.entries[2].relative_path, std::string(503, 'x')) << "and cut to 510 bytes with the folder's";
  EXPECT_EQ(item.entries[3].error, SUCCESS) << "only the entry that was cut carries the error";
  EXPECT_EQ(item.entries[3].relative_path, "b.txt");
  EXPECT_EQ(item.entries[4].error, PICKCODE_BAD_NAME);
  // Here 7 + 502 makes 509 bytes, and the two-byte character would need 511, so it is dropped
  // whole and the last byte stays unused.
  EXPECT_EQ(item.entries[4].relative_path, std::string(502, 'x')) << "no character is cut in two";
}

TEST(PickcodeReplies, RefuseWhatCannotBeAFileName) {
  // Unlike a bad path, a pick code of 33 bytes in one entry fails the whole listing. Error 50001
  // has a result of its own, while 50010 gives the general failure when it answers a folder
  // request.
  const std::vector<std::tuple<const char*, std::string, result>> folders = {
      {"an empty listing", R"({"state":true,"data":{"name":"D","size":0,"list":[]}})", SUCCESS},
      {"a folder named ..", R"({"state":true,"data":{"name":"..","size":0,"list":[]}})", PICKCODE_BAD_NAME},
      {"a folder of blanks, which has no name", R"({"state":true,"data":{"name":"   ","size":0,"list":[]}})",
       SUCCESS},
      {"a refusal", R"({"state":false,"errno":50001,"error":"x"})", PICKCODE_SERVICE_50001},
      {"a file-only number", R"({"state":false,"errno":50010,"error":"x"})", PICKCODE_SERVICE_FAILED},
      {"no list", R"({"state":true,"data":{"name":"D","size":0}})", JSON_MEMBER_MISSING},
      {"a list that is no array", R"({"state":true,"data":{"name":"D","size":0,"list":{"a":1}}})",
       JSON_MEMBER_MISSING},
      {"a pick code too long",
       R"({"state":true,"data":{"name":"D","size":0,"list":[{"pc":")" + std::string(33, 'p') +
           R"(","pt":"D/a","si":1}]}})",
       JSON_MEMBER_MISSING},
      {"not JSON", "<html>", JSON_NOT_JSON},
      {"no state", R"({"data":{}})", JSON_MEMBER_MISSING},
  };
  for (const auto& [name, reply, code] : folders) {
    SCOPED_TRACE(name);
    pickcode_item item = folder_item();
    EXPECT_EQ(pickcode_parser_dir(item, reply), code);
  }

  // In a file's name separators are replaced rather than refused: the JSON text ..\\..\/evil
  // decodes to ..\../evil and is stored as .._.._evil. A name that is exactly ".." or empty has no
  // such repair and is an error. An address of 4096 bytes is treated like a missing one.
  const std::vector<std::tuple<const char*, std::string, result, std::string>> files = {
      {"a plain name", file_reply("a.mkv", "c1", "http://x.invalid/f"), SUCCESS, "a.mkv"},
      {"a name with separators", file_reply("..\\\\..\\/evil", "c1", "http://x.invalid/f"), SUCCESS,
       ".._.._evil"},
      {"a name of ..", file_reply("..", "c1", "http://x.invalid/f"), PICKCODE_BAD_NAME, ""},
      {"an empty name", file_reply("", "c1", "http://x.invalid/f"), PICKCODE_BAD_NAME, ""},
      {"an address too long", file_reply("a", "c1", std::string(4096, 'u')), JSON_MEMBER_MISSING, ""},
      {"no address", R"({"state":true,"data":{"f":{"file_name":"a","file_size":1,"pick_code":"c"}}})",
       JSON_MEMBER_MISSING, ""},
  };
  for (const auto& [name, reply, code, stored] : files) {
    SCOPED_TRACE(name);
    pickcode_item item = file_item();
    EXPECT_EQ(pickcode_parser_file(item, reply, cdn_line::AS_GIVEN), code);
    // The stored name is compared only after success; the failing rows leave that column empty.
    if (code == SUCCESS) {
      EXPECT_EQ(item.name, stored);
    }
  }

  pickcode_item item = file_item();
  // The JSON text ..\/c decodes to ../c, so the reply's code replaces the c1 that the item came
  // with.
  ASSERT_EQ(pickcode_parser_file(item, file_reply("a", "..\\/c", "http://x.invalid/f"), cdn_line::AS_GIVEN),
            SUCCESS);
  EXPECT_EQ(item.pick_code, ".._c") << "the code ends a file name, so it carries no separator";
}

// The text as it stands in a JSON string.
std::string json_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (holds_control_byte({&c, 1})) {
      // Room for the six characters of one escape and the terminator.
      char code[8];
      // The cast through unsigned char keeps a negative char from widening to eight hex digits,
      // which would not fit the buffer.
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The folder's own part of an entry's path holds them too, and the entry keeps what follows it.
TEST(PickcodeReplies, NamesComeWithoutControlBytes) {
  // The two lists run in parallel: the name at an index is expected to come out as the text at the
  // same index of the other.
  for (size_t i = 0; i < std::size(NAMES_WITH_CONTROL_BYTES); ++i) {
    const std::string_view name = NAMES_WITH_CONTROL_BYTES[i];
    const std::string shown{NAMES_WITHOUT_CONTROL_BYTES[i]};
    // Traces and failure messages print the escaped form, so that the bytes under test can be read
    // in the output.
    SCOPED_TRACE(json_escaped(name));
    pickcode_item file = file_item();
    ASSERT_EQ(pickcode_parser_file(file, file_reply(json_escaped(name), "c1", "http://x.invalid/f"),
                                   cdn_line::AS_GIVEN),
              SUCCESS);
    EXPECT_EQ(file.name, shown) << json_escaped(file.name);

    pickcode_item folder = folder_item();
    // The entry's path is the name three times over. The first is the folder's own part and is
    // dropped, which leaves two cleaned names joined by a slash.
    ASSERT_EQ(
        pickcode_parser_dir(folder, R"({"state":true,"data":{"name":")" + json_escaped(name) +
                                        R"(","size":1,"list":[{"pc":"e","pt":")" + json_escaped(name) + "/" +
                                        json_escaped(name) + R"(/)" + json_escaped(name) + R"(","si":1}]}})"),
        SUCCESS);
    EXPECT_EQ(folder.name, shown) << json_escaped(folder.name);
    ASSERT_EQ(folder.entries.size(), 1U);
    EXPECT_EQ(folder.entries[0].relative_path, std::string{shown}.append("/").append(shown))
        << json_escaped(folder.entries[0].relative_path);
  }
}

// Each cdnctt in the address becomes cdnuni, in the path as well as in the host. With AS_GIVEN the
// address is kept unchanged.
TEST(PickcodeReplies, MoveTheAddressToTheChosenLine) {
  pickcode_item item = file_item();
  ASSERT_EQ(
      pickcode_parser_file(item, file_reply("a", "c1", "http://cdnctt.x.invalid/cdnctt"), cdn_line::UNI),
      SUCCESS);
  EXPECT_EQ(item.download_url, "http://cdnuni.x.invalid/cdnuni");
  pickcode_item kept = file_item();
  ASSERT_EQ(pickcode_parser_file(kept, file_reply("a", "c1", "http://cdnctt.x.invalid/"), cdn_line::AS_GIVEN),
            SUCCESS);
  EXPECT_EQ(kept.download_url, "http://cdnctt.x.invalid/");
}

// An unescaped & in the code would end the pickcode parameter and begin another. The longest code
// accepted is 32 bytes, and one byte more is refused.
TEST(PickcodeRequests, EncodeTheCodeAndRefuseOneTooLong) {
  std::string url;
  ASSERT_EQ(pickcode_request_url("api.x.invalid:8080", item_kind::FOLDER, "a b&c", url), SUCCESS);
  EXPECT_EQ(url, "http://api.x.invalid:8080/app/chrome/downfolder?pickcode=a%20b%26c");
  ASSERT_EQ(pickcode_request_url("api.x.invalid", item_kind::FILE, std::string(32, 'p'), url), SUCCESS);
  EXPECT_EQ(url, "http://api.x.invalid/app/chrome/down?method=get_file_url&pickcode=" + std::string(32, 'p'));
  EXPECT_EQ(pickcode_request_url("api.x.invalid", item_kind::FILE, std::string(33, 'p'), url),
            PICKCODE_BAD_NAME);
}

}  // namespace
}  // namespace dravex::test
