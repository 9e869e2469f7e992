// The names of tasks in their folders: a name that another task of the list is still to write is refused,
// an eMule task reports the file that it ends with, and a server's or a URL's name is the file's.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "manager/utilities.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "stand_in_engine.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/server_file_names.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// On a folder of its own, or on the one given, where an earlier session left its tasks.
class manager_session {
 public:
  explicit manager_session(const std::string& state = {}) {
    const std::string& path = state.empty() ? state_.path() : state;
    EXPECT_EQ(quib_init(path.c_str(), static_cast<uint32_t>(path.size())), 0u);
  }
  manager_session(const manager_session&) = delete;
  manager_session& operator=(const manager_session&) = delete;
  ~manager_session() { EXPECT_EQ(quib_uninit(), 0u); }

 private:
  temp_dir state_;
};

ogm_task_info info_of(uint32_t id) {
  ogm_task_info info{};
  EXPECT_EQ(quib_get_task_info(id, &info), 0u);
  return info;
}

ogm_task_info info_when_ended(uint32_t id) {
  ogm_task_info info{};
  EXPECT_TRUE(wait_until([&] {
    info = info_of(id);
    return info.state == OGM_STATE_SUCCESS || info.state == OGM_STATE_FAILED;
  }));
  return info;
}

uint32_t created(const std::string& folder, const std::string& url, const std::string& name, uint32_t& id) {
  ogm_create_task_param param = url_task(folder, url);
  param.file_name = name.c_str();
  param.file_name_length = static_cast<uint32_t>(name.size());
  id = 0;
  return quib_create_task(&param, &id);
}

TEST(TaskNames, RefusesTheNameOfAFileThatAnotherTaskIsToWriteThere) {
  use_stand_in_engine();
  {
    const manager_session session;
    temp_dir folder;
    temp_dir elsewhere;
    uint32_t first = 0;
    ASSERT_EQ(created(folder.path(), "http://127.0.0.1/a/movie.mkv", "movie.mkv", first), 0u);
    const struct {
      std::string folder;
      std::string name;
      uint32_t answer;
    } cases[] = {{folder.path(), "movie.mkv", 102416},
                 {folder.path() + "/", "movie.mkv", 102416},
                 {folder.path(), "movie2.mkv", 0},
                 {elsewhere.path(), "movie.mkv", 0}};
    uint32_t url_number = 0;
    for (const auto& [where, name, answer] : cases) {
      SCOPED_TRACE(testing::Message() << where << " " << name);
      uint32_t id = 0;
      const std::string url = "http://127.0.0.1/b/" + std::to_string(++url_number);
      EXPECT_EQ(created(where, url, name, id), answer);
      EXPECT_EQ(id == 0, answer != 0);
    }

    // Once the first has its file, the name is a file like any other: the new task's file gets a number.
    uint32_t engine_id = 0;
    ASSERT_TRUE(wait_until([&] {
      for (const auto& task : running_stand_in_tasks())
        if (task.url == "http://127.0.0.1/a/movie.mkv") engine_id = task.id;
      return engine_id != 0;
    }));
    finish_stand_in_task(engine_id, "first");
    ASSERT_TRUE(wait_until([&] { return file_exists(folder / "movie.mkv"); }));
    uint32_t again = 0;
    EXPECT_EQ(created(folder.path(), "http://127.0.0.1/c/movie.mkv", "movie.mkv", again), 0u);
  }
  use_library_engine();
}

// A file of one part, which the engine checks against the link's own hash.
std::string ed2k_link(const std::string& name, const std::string& content) {
  return "ed2k://|file|" + name + "|" + std::to_string(content.size()) + "|" +
         str2hex(md4_of(bytes_of(std::string_view{content}))) + "|/";
}

TEST(TaskNames, ASecondEmuleTaskOfALinkReportsTheFileItEndedWith) {
  const fast_clock clock{8};
  nginx server;
  const manager_session session;
  temp_dir folder;
  const std::string content = random_bytes(70000, 31);
  const std::string link = ed2k_link("shared.bin", content);
  const auto finished = [&](bool with_server) {
    ogm_create_task_param param = url_task(folder.path(), link);
    param.type = OGM_TASK_EMULE;
    uint32_t id = 0;
    EXPECT_EQ(quib_create_task(&param, &id), 0u);
    if (with_server) {
      const std::string url = server.put("shared.bin", content);
      const ogm_server_resource added{
          .file_index = 0xFFFFFFFF, .url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
      EXPECT_EQ(ogm_add_server_resource(id, &added), 0u);
    }
    return info_when_ended(id);
  };
  std::vector<uint32_t> ids;
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first task" : "second task");
    const ogm_task_info info = finished(first);
    EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
    EXPECT_STREQ(info.file_name, "shared.bin");
    ids.push_back(info.task_id);
  }
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"shared.bin"});
  EXPECT_TRUE(read_file(folder / "shared.bin") == content);
  // The file is the first one's as much as the second's: it goes with the last task that names it.
  ASSERT_EQ(quib_destroy_task(ids[1], 1), 0u);
  EXPECT_TRUE(read_file(folder / "shared.bin") == content);
  ASSERT_EQ(quib_destroy_task(ids[0], 1), 0u);
  EXPECT_TRUE(folder.entries().empty());
}

// The engine would refuse such a link only once the task runs, and the task would fail with a code that
// says less.
TEST(TaskNames, RefusesAnEmuleLinkWhoseNameGivesNoFileOfItsOwn) {
  use_stand_in_engine();
  {
    const manager_session session;
    temp_dir folder;
    const std::string content = "three";
    const struct {
      std::string link;
      std::string given_name;
      uint32_t answer;
    } cases[] = {{ed2k_link("..", content), "", 4202},
                 {ed2k_link("%2E%2E", content), "", 4202},
                 {ed2k_link(".", content), "", 4202},
                 {ed2k_link("..", content), "given.bin", 4202},  // the link's own name wins
                 {ed2k_link("sound.bin", content), "", 0}};
    for (const auto& [link, given_name, answer] : cases) {
      SCOPED_TRACE(testing::Message() << link << " " << given_name);
      ogm_create_task_param param = url_task(folder.path(), link);
      param.type = OGM_TASK_EMULE;
      if (!given_name.empty()) {
        param.file_name = given_name.c_str();
        param.file_name_length = static_cast<uint32_t>(given_name.size());
      }
      uint32_t id = 0;
      EXPECT_EQ(quib_create_task(&param, &id), answer);
      EXPECT_EQ(id == 0, answer != 0);
    }
    uint32_t count = 8;
    uint32_t ids[8];
    ASSERT_EQ(quib_get_all_task_ids(ids, &count), 0u);
    EXPECT_EQ(count, 1u) << "nothing stays of a refusal";
  }
  use_library_engine();
}

// Without a name from the host, the server's is taken: the manager's time tag of up to 15 bytes and
// ".tud.cfg" must fit beside it while the file is downloaded.
TEST(TaskNames, AServerNameIsTheFileNameShortenedToFitAndWithoutControlCharacters) {
  const fast_clock clock{8};
  const std::string content = random_bytes(20'000, 33);
  std::vector<std::string> given;
  for (const server_file_name& name : server_file_names()) given.push_back(name.given);
  for (const std::string& name : escaping_server_file_names()) given.push_back(name);
  const scripted_server server{[&](const scripted_request& request) {
    const std::string& name = given.at(std::stoul(request.target.substr(1)));
    return honest_reply(request, content, "Content-Disposition: attachment; filename=\"" + name + "\"\r\n");
  }};
  const manager_session session;
  temp_dir folder;
  for (size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(given[i]);
    const std::string url = server.url("/" + std::to_string(i) + "/get");
    ogm_create_task_param param = url_task(folder.path(), url);
    uint32_t id = 0;
    ASSERT_EQ(quib_create_task(&param, &id), 0u);
    const ogm_task_info info = info_when_ended(id);
    EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
    const std::string saved = info.file_name;
    EXPECT_TRUE(read_file(folder / saved) == content);
    if (i < server_file_names().size()) {
      // The working name is the saved one with the tag, of at most 15 bytes.
      EXPECT_TRUE(saved_as(server_file_names()[i], saved + std::string(15, 't'), saved));
    } else {
      EXPECT_EQ(saved.find_first_of("/\\"), std::string::npos);
      EXPECT_NE(saved, "..");
    }
  }
  EXPECT_EQ(folder.entries().size(), given.size());
}

// A name that a URL gives in GBK is saved in UTF-8, and the task is named as its file is: while it
// downloads, after the manager started again and once the file is done. The host's call for a URL's name
// gives the same name.
TEST(TaskNames, AUrlNameInAnotherCodePageNamesTheFileOnTheDisk) {
  const std::string gbk = "\xd6\xd0\xce\xc4.bin";  // 中文.bin
  const std::string content = random_bytes(400'000, 41);
  ftp_server ftp{
      "handler.decode = lambda self, line: line.decode('utf8', 'surrogateescape')\n"
      "from pyftpdlib.handlers import ThrottledDTPHandler\n"
      "ThrottledDTPHandler.write_limit = 100 * 1024\n"
      "handler.dtp_handler = ThrottledDTPHandler\n"};
  ftp.put(gbk, content);
  nginx http{"limit_rate 100k;"};
  http.put(gbk, content);
  for (const std::string& url : {ftp.url("%D6%D0%CE%C4.bin"), http.url("%D6%D0%CE%C4.bin")}) {
    SCOPED_TRACE(url);
    char derived[512] = {};
    uint32_t derived_length = sizeof derived;
    ASSERT_EQ(ogm_get_file_name_and_size_from_url(url.c_str(), static_cast<uint32_t>(url.size()), derived,
                                                  &derived_length, nullptr),
              0u);
    EXPECT_TRUE(std::string_view{derived}.starts_with("中文_undef_dl[_t")) << derived;
    temp_dir state;
    temp_dir folder;
    std::optional<manager_session> session{state.path()};
    ogm_create_task_param param = url_task(folder.path(), url);
    uint32_t id = 0;
    ASSERT_EQ(quib_create_task(&param, &id), 0u);
    ASSERT_TRUE(wait_until([&] {
      const ogm_task_info info = info_of(id);
      return info.downloaded_size > 0 || info.state == OGM_STATE_SUCCESS || info.state == OGM_STATE_FAILED;
    }));
    const ogm_task_info running = info_of(id);
    ASSERT_EQ(running.state, OGM_STATE_RUNNING);
    // The host is told the working name without the time tag that keeps downloads apart.
    const std::vector<std::string> working = folder.entries();
    const auto download =
        std::ranges::find_if(working, [](const std::string& name) { return name.ends_with(".tud"); });
    ASSERT_NE(download, working.end()) << testing::PrintToString(working);
    std::string shown = download->substr(0, download->size() - 4);
    const auto tag = zo_find_time_tag(shown);
    ASSERT_TRUE(tag) << shown;
    EXPECT_EQ(shown.erase(tag->first, tag->second), running.file_name);
    session.reset();

    session.emplace(state.path());
    const ogm_task_info loaded = info_of(id);
    EXPECT_STREQ(loaded.file_name, running.file_name);
    ASSERT_EQ(quib_resume_task(id), 0u);
    const ogm_task_info done = info_when_ended(id);
    EXPECT_EQ(done.state, OGM_STATE_SUCCESS) << done.fail_code;
    EXPECT_STREQ(done.file_name, "中文.bin");
    EXPECT_TRUE(read_file(folder / done.file_name) == content);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"中文.bin"});
  }
}

}  // namespace
}  // namespace dravex::test
