// Small HTTP transfers through the manager and the real engine.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/network.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// Atomic because the callback writes while the test polls. 99 marks a result that has not come
// yet, as 0 would look like success.
struct file_outcome {
  std::atomic<bool> finished = false;
  std::atomic<uint32_t> result = 99;
  std::atomic<uint64_t> header_length = 0;
};

// Stores the result before the finished flag, so a test that sees the flag also sees the result.
// The header is read only for the header event, and other events are passed over. The outcome
// behind user_data must outlive the job.
uint32_t record_event(mini_http_event* event) {
  auto* outcome = static_cast<file_outcome*>(event->user_data);
  if (event->event == MINI_HTTP_HEADER) outcome->header_length = event->header->length;
  if (event->event == MINI_HTTP_FINISHED) {
    outcome->result = event->result;
    outcome->finished = true;
  }
  return 0;
}

struct memory_outcome {
  std::atomic<bool> finished = false;
  std::atomic<uint32_t> result = 99;
};

// Serves fetches into memory and into a file alike, with the result again stored before the flag.
int32_t record_mini_file(void* user_data, uint32_t result, uint8_t*) {
  auto* outcome = static_cast<memory_outcome*>(user_data);
  outcome->result = result;
  outcome->finished = true;
  return 0;
}

TEST(MiniTasks, FetchIntoMemoryAndIntoAFileThatIsCreatedAnew) {
  nginx http;
  const std::string small = random_bytes(20'000, 7);
  const std::string url = http.put("small.bin", small);
  temp_dir state;
  temp_dir target;
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);

  // Larger than the 20,000 bytes fetched, so only that much of it is compared. The manager writes
  // into it directly, so it has to stay in place until the callback has come.
  std::vector<uint8_t> buffer(65536);
  memory_outcome in_memory;
  ogm_mini_file_param request{.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
  request.recv_buffer = buffer.data();
  request.recv_buffer_length = static_cast<uint32_t>(buffer.size());
  request.callback = record_mini_file;
  request.user_data = &in_memory;
  ASSERT_EQ(ogm_get_mini_file_from_url(&request), 0u);
  ASSERT_TRUE(wait_until([&] { return in_memory.finished.load(); }));
  EXPECT_EQ(in_memory.result, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), small.size()), small);

  write_file(target / "copy.bin", std::string(100'000, 'x'));  // longer than the download: emptied first
  file_outcome to_file;
  quib_http_get_file_param file_request{.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
  // The path and the name are copied into arrays of the request, while the URL is only pointed at.
  // Lengths leave out the terminator: copy.bin is 8.
  std::strcpy(file_request.file_path, target.path().c_str());
  file_request.file_path_length = static_cast<uint32_t>(target.path().size());
  std::strcpy(file_request.file_name, "copy.bin");
  file_request.file_name_length = 8;
  file_request.callback = record_event;
  file_request.user_data = &to_file;
  uint32_t job = 0;
  ASSERT_EQ(quib_http_get_file(&file_request, &job), 0u);
  ASSERT_TRUE(wait_until([&] { return to_file.finished.load(); }));
  EXPECT_EQ(to_file.result, 0u);
  EXPECT_EQ(to_file.header_length, small.size());
  // Had the old content not been emptied, 80,000 of its 100,000 characters would follow the 20,000
  // new bytes.
  EXPECT_EQ(read_file(target / "copy.bin"), small);
  quib_uninit();
}

// The target is the host's file: a transfer touches it only once bytes come, and a failure to write it is
// the transfer's failure.
TEST(MiniTasks, FetchIntoAFileLeavesItAsItWasUntilTheFirstBytes) {
  nginx http;
  const std::string body = random_bytes(5000, 3);
  temp_dir state;
  temp_dir target;
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  // The rows are built in order, so body.bin is already on the server when the last row asks for
  // it; that row can fail only because of its folder.
  const struct {
    const char* name;
    std::string url;
    std::string folder;
    bool succeeds;
    std::string content;  // afterwards; the file held "mine" before
  } cases[] = {
      {"a closed port", "http://127.0.0.1:" + std::to_string(free_port()) + "/x.bin", target.path(), false,
       "mine"},
      {"a body", http.put("body.bin", body), target.path(), true, body},
      {"a missing folder", http.url("body.bin"), target / "missing", false, "mine"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Written anew for each row, because the row that succeeds replaces the content.
    write_file(target / "mine.txt", "mine");
    memory_outcome outcome;
    ogm_mini_file_param request{
        .url = row.url.c_str(), .url_length = static_cast<uint32_t>(row.url.size()), .save_to_file = 1};
    // copy() adds no terminator. The rest of the request starts as zeros, and leaving out the last
    // byte keeps one zero at the end.
    row.folder.copy(request.file_path, sizeof request.file_path - 1);
    request.file_path_length = static_cast<uint32_t>(row.folder.size());
    std::strcpy(request.file_name, "mine.txt");
    request.file_name_length = 8;
    request.callback = record_mini_file;
    request.user_data = &outcome;
    request.timeout = 5;
    // A folder that is not there is told through the callback too. Expected, not asserted: the manager stops
    // at the end whatever happens.
    EXPECT_EQ(ogm_get_mini_file_from_url(&request), 0u);
    EXPECT_TRUE(wait_until([&] { return outcome.finished.load(); }));
    // Any result but 0 counts as a failure; the number itself is printed only to help when a row
    // goes wrong.
    EXPECT_EQ(outcome.result == 0, row.succeeds) << outcome.result;
    EXPECT_EQ(read_file(target / "mine.txt"), row.content);
  }
  quib_uninit();
}

// The callback is the only word of the job's end, and the name must be a file of the folder: a request
// without either is refused, and nothing is fetched for it.
TEST(MiniTasks, FetchIntoAFileRefusesAJobThatNoOneHearsOrThatNamesNoFile) {
  // Counts what really arrives, so a refused job that was sent all the same would show up.
  scripted_server server{[](const scripted_request& request) { return honest_reply(request, "body"); }};
  const std::string url = server.url("/x.bin");
  temp_dir state;
  temp_dir target;
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  file_outcome outcome;
  const auto request = [&](std::string_view name, bool heard) {
    quib_http_get_file_param param{.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
    target.path().copy(param.file_path, sizeof param.file_path - 1);
    param.file_path_length = static_cast<uint32_t>(target.path().size());
    name.copy(param.file_name, sizeof param.file_name - 1);
    param.file_name_length = static_cast<uint32_t>(name.size());
    param.callback = heard ? record_event : nullptr;
    param.user_data = &outcome;
    return param;
  };
  // The first name is fine and lacks only the callback; the others have a callback but no usable
  // name. Bytes c2 9b are the UTF-8 form of the control character U+009B. That literal is split
  // because the 2 after it would otherwise be read as part of the hex escape.
  const struct {
    std::string_view name;
    bool heard;
  } refused[] = {{"unheard.bin", false},
                 {"..", true},
                 {".", true},
                 {"esc\x1b[31m.bin", true},
                 {"c1\xc2\x9b"
                  "2J.bin",
                  true}};
  for (const auto& [name, heard] : refused) {
    // Prints the control characters in escaped form, so a failing row does not send them raw to
    // the terminal.
    SCOPED_TRACE(::testing::PrintToString(std::string{name}));
    const quib_http_get_file_param param = request(name, heard);
    uint32_t job = 0;
    EXPECT_EQ(quib_http_get_file(&param, &job), 1624u);
  }
  // The same request with a good name and a callback goes through, which shows that the refusals
  // came from those two alone.
  const quib_http_get_file_param param = request("heard.bin", true);
  uint32_t job = 0;
  ASSERT_EQ(quib_http_get_file(&param, &job), 0u);
  ASSERT_TRUE(wait_until([&] { return outcome.finished.load(); }));
  // Stopped before the counting, so no job is still at work when the requests and the folder are
  // looked at.
  quib_uninit();
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(target.entries(), std::vector<std::string>{"heard.bin"});
}

// A fetch or a post into a file writes only a file of the folder that it names: a name that is none, or no
// folder, is refused at the call, and nothing is sent for it.
TEST(MiniTasks, FetchOrPostIntoAFileRefusesANameThatIsNoFileOfItsFolder) {
  scripted_server server{[](const scripted_request& request) { return honest_reply(request, "body"); }};
  const std::string url = server.url("/x.bin");
  temp_dir state;
  temp_dir target;
  ASSERT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
  // Kept apart from the good job's outcome, so a callback for a refused request could not be taken
  // for the end of that job.
  memory_outcome refused_outcome;
  memory_outcome outcome;
  const auto request = [&](const std::string& folder, std::string_view name, memory_outcome& heard) {
    ogm_mini_file_param param{
        .url = url.c_str(), .url_length = static_cast<uint32_t>(url.size()), .save_to_file = 1};
    folder.copy(param.file_path, sizeof param.file_path - 1);
    param.file_path_length = static_cast<uint32_t>(folder.size());
    name.copy(param.file_name, sizeof param.file_name - 1);
    param.file_name_length = static_cast<uint32_t>(name.size());
    param.callback = record_mini_file;
    param.user_data = &heard;
    return param;
  };
  // Covers an empty folder, an empty name, names of dots only, names with a slash, and names with
  // control characters. Three dots are refused as well, not just the two special names.
  const struct {
    std::string folder;
    std::string_view name;
  } refused[] = {{"", "no-folder.bin"},
                 {target.path(), ""},
                 {target.path(), ".."},
                 {target.path(), "..."},
                 {target.path(), "sub/x.bin"},
                 {target.path(), "../escape.bin"},
                 {target.path(), "esc\x1b[31m.bin"},
                 {target.path(), "line\nend.bin"},
                 {target.path(),
                  "c1\xc2\x9b"
                  "2J.bin"}};
  for (const auto& [folder, name] : refused) {
    SCOPED_TRACE(::testing::PrintToString(folder + " | " + std::string{name}));
    // Each row goes through both calls, because fetch and post must apply the same rule to the
    // target.
    ogm_mini_file_param fetch = request(folder, name, refused_outcome);
    EXPECT_EQ(ogm_get_mini_file_from_url(&fetch), 1624u);
    ogm_mini_file_param post = request(folder, name, refused_outcome);
    EXPECT_EQ(ogm_post_mini_file_to_url(&post), 1624u);
  }
  ogm_mini_file_param kept = request(target.path(), "kept.bin", outcome);
  ASSERT_EQ(ogm_get_mini_file_from_url(&kept), 0u);
  ASSERT_TRUE(wait_until([&] { return outcome.finished.load(); }));
  quib_uninit();
  EXPECT_EQ(outcome.result, 0u);
  // One request for the whole test: the nine refused rows, tried twice each, sent nothing.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(target.entries(), std::vector<std::string>{"kept.bin"});
  EXPECT_EQ(read_file(target / "kept.bin"), "body");
  // Looks beside the target folder too, as the folder's own listing would not show a file written
  // outside it.
  EXPECT_FALSE(file_exists(target.path() + "/../escape.bin"));
}

}  // namespace
}  // namespace dravex::test
