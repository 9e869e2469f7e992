// Small HTTP transfers through the manager and the real engine.
#include <atomic>
#include <cstring>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

struct file_outcome {
  std::atomic<bool> finished = false;
  std::atomic<uint32_t> result = 99;
  std::atomic<uint64_t> header_length = 0;
};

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
  EXPECT_EQ(read_file(target / "copy.bin"), small);
  quib_uninit();
}

}  // namespace
}  // namespace dravex::test
