// Pick-code tasks end to end: a manager task made by a JSON command, a stand-in web API, files on nginx.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "control/pickcode_task/pickcode_request.h"
#include "manager/settings.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using PickcodeTasks = manager_test;

scripted_reply json_reply(const std::string& body) {
  return {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nContent-Type: application/json\r\n\r\n" + body};
}

TEST_F(PickcodeTasks, DownloadAFolderIntoItsOwnDirectory) {
  nginx files;
  const std::map<std::string, std::string> contents = {{"empty.bin", ""},
                                                       {"small.bin", random_bytes(65535, 1)},
                                                       {"large.bin", random_bytes(65536, 2)},
                                                       {"deep.bin", random_bytes(1000, 3)}};
  std::string list;
  int index = 0;
  for (const auto& [name, content] : contents) {
    files.put(name, content);
    // The service names the directory of each file; the file's own name comes with its own answer.
    const std::string path = name == "deep.bin" ? "Folder/sub" : "Folder";
    list += std::string{list.empty() ? "" : ","} + R"({"pc":"p)" + std::to_string(index++) + R"(","pt":")" +
            path + R"(","si":)" + std::to_string(content.size()) + "}";
  }
  std::map<std::string, std::string> by_code;
  index = 0;
  for (const auto& [name, content] : contents) by_code["p" + std::to_string(index++)] = name;

  scripted_server service{[&](const scripted_request& request) {
    if (request.target.starts_with("/app/chrome/downfolder?pickcode=F1")) {
      return json_reply(R"({"state":true,"data":{"name":"Folder","size":1,"list":[)" + list + "]}}");
    }
    const size_t code_at = request.target.find("pickcode=");
    const std::string code = request.target.substr(code_at + 9);
    const std::string& name = by_code[code];
    return json_reply(R"({"state":true,"data":{"x":{"file_name":")" + name + R"(","file_size":)" +
                      std::to_string(contents.at(name).size()) + R"(,"pick_code":")" + code +
                      R"(","url":{"url":")" + files.url(name) + R"("}}}})");
  }};
  ASSERT_EQ(
      on_manager([&] {
        DRAVEX_TRY(zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(service.port())));
        return zo_settings_set_str("quib.pickcode_host", "share.pickcode.invalid");
      }),
      SUCCESS);

  const auto [code, created] =
      json_command(R"({"0":["QUIB_PICKCODE",")" + downloads_.path() +
                   R"(","Folder","http://share.pickcode.invalid/folder/F1","","",0,0,"Cookie:a=b"]})");
  ASSERT_EQ(element(created, {0}), 0) << created;
  const auto id = element(created, {1});
  ASSERT_TRUE(wait_until([&] {
    const int64_t state = element(json_command(R"({"9":[)" + std::to_string(id) + "]}").second, {1, 1});
    return state == 3 || state == 4;
  })) << json_command(R"({"9":[)" + std::to_string(id) + "]}").second;
  EXPECT_EQ(element(json_command(R"({"9":[)" + std::to_string(id) + "]}").second, {1, 1}), 3)
      << json_command(R"({"9":[)" + std::to_string(id) + "]}").second;
  for (const auto& [name, content] : contents) {
    SCOPED_TRACE(name);
    const std::string path =
        name == "deep.bin" ? downloads_ / ("Folder/sub/" + name) : downloads_ / ("Folder/" + name);
    EXPECT_EQ(read_file(path), content);
  }
  for (const auto& request : service.requests()) EXPECT_EQ(request.field("Cookie"), "a=b") << request.target;
}

}  // namespace
}  // namespace dravex::test
