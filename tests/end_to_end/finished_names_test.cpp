// Two downloads of one name into one folder, through the exports: the finished file that the first leaves for
// the host under "<name>.tmp" keeps the name, and the second finishes under one of its own. A name that the
// server gives is the file's, as far as a file name can hold it.
#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "manager/utilities.h"
#include "platform/os/path.h"
#include "platform/text/url_file_name.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/server_file_names.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class FinishedNames : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server;
};

TEST_F(FinishedNames, ASecondDownloadOfTheNameNeverReplacesTheFirstOnesFile) {
  const std::string first_content = random_bytes(200000, 1);
  const std::string second_content = random_bytes(200000, 2);
  const uint32_t first = start({.url = server.put("first.bin", first_content), .name = "movie.mkv"});
  ASSERT_TRUE(wait_for_task(first, [](const og_task_info& info) { return info.state != OG_TASK_RUNNING; }));
  ASSERT_EQ(task_info(first).state, OG_TASK_SUCCESS);

  const download_outcome second =
      download({.url = server.put("second.bin", second_content), .name = "movie.mkv"});
  EXPECT_TRUE(second.delivered(second_content));
  EXPECT_NE(second.name, "movie.mkv");
  EXPECT_EQ(task_info(first).state, OG_TASK_SUCCESS);
  EXPECT_TRUE(read_file(folder / "movie.mkv.tmp") == first_content);
  end_task(first);
}

// The path's last segment, "get", names a file whose server's name was dropped.
scripted_server named_by_server(const std::string& content, const std::vector<std::string>& names) {
  return scripted_server{[&content, names](const scripted_request& request) {
    const std::string& name = names.at(std::stoul(request.target.substr(1)));
    return honest_reply(request, content, "Content-Disposition: attachment; filename=\"" + name + "\"\r\n");
  }};
}

TEST_F(FinishedNames, AServerNameIsTheFileNameShortenedToFitAndWithoutControlCharacters) {
  const std::string content = random_bytes(20'000, 3);
  std::vector<std::string> given;
  for (const server_file_name& name : server_file_names()) given.push_back(name.given);
  for (const std::string& name : escaping_server_file_names()) given.push_back(name);
  const scripted_server naming = named_by_server(content, given);
  for (size_t i = 0; i < given.size(); ++i) {
    SCOPED_TRACE(given[i]);
    const download_outcome outcome =
        download({.url = naming.url("/" + std::to_string(i) + "/get"), .name = ""});
    EXPECT_TRUE(outcome.delivered(content));
    if (i < server_file_names().size()) {
      EXPECT_TRUE(saved_as(server_file_names()[i], outcome.name, zo_strip_name_marks(outcome.name)));
    } else {
      EXPECT_TRUE(ka_is_file_name_valid(outcome.name) && names_an_entry(outcome.name)) << outcome.name;
    }
  }
  EXPECT_EQ(folder.entries().size(), given.size());
}

}  // namespace
}  // namespace dravex::test
