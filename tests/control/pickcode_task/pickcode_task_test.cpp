// Pick-code tasks end to end: a manager task made by a JSON command, a stand-in web API, files on nginx.
#include "control/pickcode_task/pickcode_task.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <dravex/pickcode.h>
#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "control/pickcode_task/pickcode_destroy.h"
#include "control/pickcode_task/pickcode_request.h"
#include "control/pickcode_task/pickcode_rows.h"
#include "control/pickcode_task/pickcode_service.h"
#include "manager/control_hooks.h"
#include "manager/settings.h"
#include "manager/utilities.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// The command that makes a task of the share LINK in the folder SAVE, under NAME unless that is empty.
std::string create_command(const std::string& save, const std::string& name, const std::string& link) {
  return R"({"0":["QUIB_PICKCODE",")" + save + R"(",")" + name + R"(",")" + link +
         R"(","","",0,0,"Cookie:a=b"]})";
}

class PickcodeTasks : public manager_test {
 protected:
  // Points the API host at the stand-in service (the share host stays at its default) and makes a task of the
  // shared folder `folder`. Answers the task's id, or -1.
  int64_t create_folder_task(uint16_t api_port, const std::string& folder) {
    EXPECT_EQ(on_manager([&] {
                return zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(api_port));
              }),
              SUCCESS);
    const std::string created =
        json_command(create_command(downloads_.path(), "", "http://share.pickcode.invalid/folder/" + folder))
            .second;
    EXPECT_EQ(element(created, {0}), 0) << created;
    return element(created, {0}) == 0 ? element(created, {1}) : -1;
  }
};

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
  const int64_t id = create_folder_task(service.port(), "F1");
  ASSERT_NE(id, -1);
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
  // Without a name of its own the task took that of the directory that it made.
  EXPECT_NE(json_command(R"({"9":[)" + std::to_string(id) + "]}").second.find("\"Folder\""),
            std::string::npos)
      << json_command(R"({"9":[)" + std::to_string(id) + "]}").second;
  // Destroyed with its files, the task takes all that it wrote and the directories that it made.
  const std::string destroyed = json_command(R"({"4":[[)" + std::to_string(id) + ",1]]}").second;
  EXPECT_EQ(element(destroyed, {1}), 0) << destroyed;
  EXPECT_EQ(downloads_.entries(), std::vector<std::string>{});
}

// A file of the listing that is refused for its path is missing from the folder as surely as one given up:
// the folder ends incomplete, with the rest of it downloaded and the refused file in its error list.
TEST_F(PickcodeTasks, EndAFolderIncompleteWhenItsListingHoldsARefusedFile) {
  nginx files;
  const std::string good = random_bytes(5000, 4);
  files.put("good.bin", good);
  scripted_server service{[&](const scripted_request& request) {
    if (request.target.starts_with("/app/chrome/downfolder")) {
      return json_reply(
          R"({"state":true,"data":{"name":"Folder","size":1,"list":[)"
          R"({"pc":"up","pt":"Folder/../..","si":5000},{"pc":"good","pt":"Folder","si":5000}]}})");
    }
    return json_reply(R"({"state":true,"data":{"x":{"file_name":"good.bin","file_size":5000,)"
                      R"("pick_code":"good","url":{"url":")" +
                      files.url("good.bin") + R"("}}}})");
  }};
  const fast_clock hurried{20};
  const int64_t id = create_folder_task(service.port(), "F1");
  ASSERT_NE(id, -1);
  const std::string info = R"({"9":[)" + std::to_string(id) + "]}";
  ASSERT_TRUE(wait_until([&] {
    const int64_t state = element(json_command(info).second, {1, 1});
    return state == 3 || state == 4;
  }));
  EXPECT_EQ(element(json_command(info).second, {1, 1}), 4) << json_command(info).second;
  EXPECT_EQ(element(json_command(info).second, {1, 10}), PICKCODE_FOLDER_INCOMPLETE)
      << json_command(info).second;
  EXPECT_EQ(read_file(downloads_ / "Folder/good.bin"), good);
  std::vector<pickcode_error_item> failures(4);
  auto count = static_cast<uint32_t>(failures.size());
  ASSERT_EQ(on_manager([&] {
              return manager_control_hooks().pickcode_task_get_error_list(static_cast<uint32_t>(id),
                                                                          failures.data(), &count);
            }),
            SUCCESS);
  ASSERT_EQ(count, 1U);
  EXPECT_EQ(failures[0].error_code, PICKCODE_BAD_NAME);
}

TEST_F(PickcodeTasks, MakeALargeFileWholeUnderItsCodeBeforeItsServerAnswers) {
  constexpr uint64_t size = 1 << 20;
  // The file's server takes the request and never answers it.
  scripted_server silent_files{[](const scripted_request&) { return scripted_reply{}; }};
  scripted_server service{[&](const scripted_request& request) {
    if (request.target.starts_with("/app/chrome/downfolder")) {
      return json_reply(
          R"({"state":true,"data":{"name":"Folder","size":1,"list":[{"pc":"c1","pt":"Folder","si":)" +
          std::to_string(size) + "}]}}");
    }
    return json_reply(R"({"state":true,"data":{"x":{"file_name":"big.bin","file_size":)" +
                      std::to_string(size) + R"(,"pick_code":"c1","url":{"url":")" +
                      silent_files.url("/big.bin") + R"("}}}})");
  }};
  const int64_t id = create_folder_task(service.port(), "F1");
  ASSERT_NE(id, -1);
  const std::string data_file = downloads_ / "Folder/big.bin(c1).tud";
  std::error_code missing;
  EXPECT_TRUE(wait_until([&] { return std::filesystem::file_size(data_file, missing) == size; }));
  // The request is on its way, and stays unanswered.
  EXPECT_TRUE(wait_until([&] { return !silent_files.requests().empty(); }));
  EXPECT_EQ(element(json_command(R"({"4":[[)" + std::to_string(id) + ",1]]}").second, {0}), 0);
  EXPECT_EQ(downloads_.entries(), std::vector<std::string>{}) << "the partial file went with its folder";
}

TEST_F(PickcodeTasks, AResumedFolderKeepsTheNameThatTheManagerTookAndFindsAFreeOneElse) {
  write_file(downloads_ / "Docs/x", "x");
  write_file(downloads_ / "Docs(1)", "y");
  constexpr uint32_t STORE_ID = 777;
  const std::vector<std::tuple<const char*, bool, std::string, std::string>> cases = {
      {"a name that the manager took over", true, "Docs(1)", "Docs(1)"},
      {"the lookup's name, whose directory would be another's", false, "Docs(F9)", "Docs(2)"},
  };
  for (const auto& [name, keep, given, shown] : cases) {
    SCOPED_TRACE(name);
    std::string display;
    uint32_t id = 0;
    ASSERT_EQ(on_manager([&, keep = keep, &given = given] {
                DRAVEX_TRY(dt_save_pickcode_task(STORE_ID, {.pickcode = "a", .file_path = "Docs"}));
                DRAVEX_TRY(pickcode_task_create("F9", downloads_.path(), 1, "Cookie:a=b", id));
                DRAVEX_TRY(pickcode_task_set_db_id(id, STORE_ID));
                DRAVEX_TRY(pickcode_task_set_info(id, keep, given, 10, 0));
                DRAVEX_TRY(pickcode_task_get_file_name(id, display));
                ignore_result(dt_delete_pickcode_task(STORE_ID));
                return pickcode_task_stop(id);
              }),
              SUCCESS);
    EXPECT_EQ(display, shown);
  }
}

// A finished file that a kill left under its download name gets its final name at the next start. The name
// comes from the store's file, so it must be one plain name of the task's folder, as any name a host gives.
TEST_F(PickcodeTasks, AResumedFileTakesItsFinalNameOnlyInItsOwnFolder) {
  constexpr uint32_t STORE_ID = 778;
  const std::string body = random_bytes(1000, 5);
  struct row_case {
    const char* name;
    std::string stored;  // the row's name of the file
    std::string before;  // where the file is, below the downloads
    std::string after;   // where it is after the start
  };
  const std::vector<row_case> cases = {
      {"a name that climbs out", "../../victim_p/photo(1).jpg", "victim_p/photo(1).jpg",
       "victim_p/photo(1).jpg"},
      {"a download name that climbs out", "../../victim_p/photo.jpg(c9)", "victim_p/photo.jpg(c9)",
       "victim_p/photo.jpg(c9)"},
      {"a name inside the folder", "sub/photo.jpg(c9)", "save/Trip/sub/photo.jpg(c9)",
       "save/Trip/sub/photo.jpg(c9)"},
      {"a plain name of blanks, accents and a counter", "vacances été (1).jpg(c9)",
       "save/Trip/vacances été (1).jpg(c9)", "save/Trip/vacances été (1).jpg"},
  };
  for (const auto& [name, stored, before, after] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(downloads_ / "save/Trip");
    write_file(downloads_ / before, body);
    uint32_t id = 0;
    ASSERT_EQ(
        on_manager([&, &stored = stored] {
          DRAVEX_TRY(dt_save_pickcode_task(
              STORE_ID, {.pickcode = "c9", .file_size = body.size(), .status = 3, .file_name = stored}));
          DRAVEX_TRY(pickcode_task_create("F9", downloads_ / "save", 1, "Cookie:a=b", id));
          DRAVEX_TRY(pickcode_task_set_db_id(id, STORE_ID));
          DRAVEX_TRY(pickcode_task_set_info(id, true, "Trip", body.size(), 0));
          DRAVEX_TRY(pickcode_task_start(id));
          ignore_result(dt_delete_pickcode_task(STORE_ID));
          return pickcode_task_stop(id);
        }),
        SUCCESS);
    EXPECT_EQ(read_file(downloads_ / after), body);
    const auto files = std::ranges::count_if(std::filesystem::recursive_directory_iterator{downloads_.path()},
                                             [](const auto& entry) { return entry.is_regular_file(); });
    EXPECT_EQ(files, 1) << "the file kept its name or took the final one, and nothing else came";
    std::filesystem::remove_all(downloads_ / "victim_p");
    std::filesystem::remove_all(downloads_ / "save");
  }
}

TEST_F(PickcodeTasks, ReadLinksOfTheShareHostThatTheSettingsName) {
  struct link_case {
    std::string host;  // empty: the setting is not given
    std::string url;
    result code;
    std::string pick_code;
    uint32_t kind;
  };
  const std::vector<link_case> cases = {
      {"", "http://share.pickcode.invalid/folder/F1", SUCCESS, "F1", 1},
      {"", "http://share.pickcode.invalid/file/a1/", SUCCESS, "a1", 0},
      {"", "http://other.invalid/file/a1", PICKCODE_BAD_LINK, "", 0},
      {"share.test.invalid:8080", "http://share.test.invalid:8080/file/a1", SUCCESS, "a1", 0},
      {"share.test.invalid:8080", "http://share.pickcode.invalid/file/a1", PICKCODE_BAD_LINK, "", 0},
  };
  for (const auto& [host, url, code, pick_code, kind] : cases) {
    SCOPED_TRACE(testing::Message() << host << ' ' << url);
    std::string found;
    uint32_t found_kind = 9;
    ASSERT_EQ(on_manager([&host = host] {
                if (!host.empty()) return zo_settings_set_str(setting::PICKCODE_HOST, host);
                ignore_result(zo_settings_del_item(setting::PICKCODE_HOST));
                return SUCCESS;
              }),
              SUCCESS);
    EXPECT_EQ(on_manager([&, &url = url] { return zo_parse_pickcode_url(url, found, found_kind); }), code);
    if (code == SUCCESS) {
      EXPECT_EQ(found, pick_code);
      EXPECT_EQ(found_kind, kind);
    }
  }
}

}  // namespace
}  // namespace dravex::test

namespace dravex::test {
namespace {

struct hostile_folder {
  const char* name;
  std::string listing;                                        // the folder's answer
  std::function<scripted_reply(std::string_view code)> file;  // a file's answer
  bool disk_full = false;
};

TEST_F(PickcodeTasks, NeverSucceedWithABadFileAndNeverWriteOutsideTheFolder) {
  nginx files;
  const std::string good = random_bytes(5000, 7);
  files.put("good.bin", good);
  files.put("short.bin", good.substr(0, 100));
  const auto file_answer = [&](std::string_view code, std::string_view name, std::string_view url,
                               size_t size) {
    return json_reply(R"({"state":true,"data":{"x":{"file_name":")" + std::string{name} +
                      R"(","file_size":)" + std::to_string(size) + R"(,"pick_code":")" + std::string{code} +
                      R"(","url":{"url":")" + std::string{url} + R"("}}}})");
  };
  std::string many;
  for (int index = 0; index < 205; ++index) {
    many += R"({"pc":"bad)" + std::to_string(index) + R"(","pt":"F","si":10},)";
  }
  many += R"({"pc":"good","pt":"F","si":5000})";
  const std::vector<hostile_folder> cases = {
      {"names that climb out",
       R"({"state":true,"data":{"name":"F","size":1,"list":[{"pc":"up","pt":"F/../..","si":5000},)"
       R"({"pc":"good","pt":"F","si":5000}]}})",
       [&](std::string_view code) {
         return file_answer(code, code == "good" ? "../../evil.bin" : "x.bin", files.url("good.bin"), 5000);
       }},
      {"a body shorter than its size",
       R"({"state":true,"data":{"name":"F","size":1,"list":[{"pc":"short","pt":"F","si":5000}]}})",
       [&](std::string_view code) { return file_answer(code, "short.bin", files.url("short.bin"), 5000); }},
      {"a full disk",
       R"({"state":true,"data":{"name":"F","size":1,"list":[{"pc":"good","pt":"F","si":5000}]}})",
       [&](std::string_view code) { return file_answer(code, "good.bin", files.url("good.bin"), 5000); },
       true},
      {"205 files that always fail, then a good one",
       R"({"state":true,"data":{"name":"F","size":1,"list":[)" + many + "]}}",
       [&](std::string_view code) {
         if (code == "good") return file_answer(code, "good.bin", files.url("good.bin"), 5000);
         return json_reply(R"({"state":false,"errno":50001,"msg":"no"})");
       }},
  };
  const fast_clock hurried{20};
  int folder = 0;
  for (const auto& [name, listing, file, disk_full] : cases) {
    SCOPED_TRACE(name);
    file_faults faults;
    if (disk_full) {
      faults.add([](file_call& call) {
        return call.op == file_op::WRITE && call.path.find("/save/") != std::string::npos ? ENOSPC : 0;
      });
    }
    const std::string share = "http://share.pickcode.invalid/folder/H" + std::to_string(folder++);
    const temp_dir outside;
    const std::string save = outside / "save/";
    scripted_server service{[&listing = listing, &file = file](const scripted_request& request) {
      if (request.target.starts_with("/app/chrome/downfolder")) return json_reply(listing);
      return file(request.target.substr(request.target.find("pickcode=") + 9));
    }};
    ASSERT_EQ(on_manager([&] {
                return zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(service.port()));
              }),
              SUCCESS);
    const auto [code, created] = json_command(create_command(save, "F", share));
    ASSERT_EQ(element(created, {0}), 0) << created;
    const std::string info = R"({"9":[)" + std::to_string(element(created, {1})) + "]}";
    ASSERT_TRUE(wait_until([&] {
      const int64_t state = element(json_command(info).second, {1, 1});
      return state == 3 || state == 4;
    }));
    EXPECT_EQ(element(json_command(info).second, {1, 1}), 4) << json_command(info).second;
    EXPECT_EQ(outside.entries(), std::vector<std::string>{"save"}) << "nothing beside the save folder";
    std::vector<pickcode_error_item> failures(300);
    auto count = static_cast<uint32_t>(failures.size());
    const auto task_id = static_cast<uint32_t>(element(created, {1}));
    ASSERT_EQ(on_manager([&] {
                return manager_control_hooks().pickcode_task_get_error_list(task_id, failures.data(), &count);
              }),
              SUCCESS);
    EXPECT_GE(count, 1U) << "the host hears which files failed";
    EXPECT_NE(failures[0].error_code, 0U);
    EXPECT_EQ(run_command({"find", outside.path(), "-name", "evil.bin"}).output, "");
  }
}

}  // namespace
}  // namespace dravex::test

namespace dravex::test {
namespace {

TEST_F(PickcodeTasks, ResumeAFolderOf300FilesAfterTheManagerStopped) {
  pickcode_folder_service service{"Big", 300};
  const auto configure = [&] {
    return on_manager([&] {
      return zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(service.port()));
    });
  };
  // A directory of the folder's name is there already, so the task makes "Big(1)" and must go on in it.
  write_file(downloads_ / "Big/mine.txt", "mine");
  const fast_clock hurried{5};
  const int64_t id = create_folder_task(service.port(), "BIG");
  ASSERT_NE(id, -1);
  const std::string info = R"({"9":[)" + std::to_string(id) + "]}";
  const auto done_files = [&] {
    return run_command({"sh", "-c", "ls " + downloads_.path() + "/Big\\(1\\) 2>/dev/null | grep -vc '(c'"})
        .output;
  };
  ASSERT_TRUE(wait_until([&] { return std::stoi("0" + done_files()) >= 60; })) << json_command(info).second;

  // The manager goes down in the middle, as at the host's exit, and comes back.
  TearDown();
  SetUp();
  ASSERT_EQ(configure(), SUCCESS);
  const auto resumed = json_command(R"({"3":[)" + std::to_string(id) + "]}").second;
  ASSERT_TRUE(wait_until([&] {
    const int64_t state = element(json_command(info).second, {1, 1});
    return state == 3 || state == 4;
  }));
  EXPECT_EQ(element(json_command(info).second, {1, 1}), 3) << json_command(info).second;
  const auto compared = run_command({"diff", "-r", service.source(), downloads_ / "Big(1)"});
  EXPECT_EQ(compared.exit_code, 0) << compared.output;
  EXPECT_EQ(run_command({"ls", downloads_ / "Big"}).output, "mine.txt\n");

  // Destroyed with its files, the task takes all 300 and its directory, and leaves the folder beside it.
  const std::string destroyed = json_command(R"({"4":[[)" + std::to_string(id) + ",1]]}").second;
  EXPECT_EQ(element(destroyed, {1}), 0) << destroyed;
  EXPECT_EQ(downloads_.entries(), std::vector<std::string>{"Big"});
  EXPECT_EQ(read_file(downloads_ / "Big/mine.txt"), "mine");
}

}  // namespace
}  // namespace dravex::test
