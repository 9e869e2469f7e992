// The engine as a host drives it: through its exports, into a scratch folder.
#pragma once

#include <functional>
#include <string>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "platform/containers/range_list.h"
#include "platform/result.h"
#include "support/files.h"
#include "support/nginx.h"

namespace dravex::test {

inline constexpr const char* DEFAULT_NAME = "file.bin";

struct download_request {
  std::string url;
  std::string name = DEFAULT_NAME;  // empty lets the engine choose
  std::string referrer;
  std::string cookie;
  bool resume = false;  // continue an earlier download of that name
};

struct download_outcome {
  og_task_info info{};  // the task's last row
  std::string name;     // as the engine decided it
  std::string path;     // where a finished file lies

  [[nodiscard]] bool succeeded() const { return info.state == OG_TASK_SUCCESS; }
  [[nodiscard]] bool failed() const { return info.state == OG_TASK_FAILED; }
  [[nodiscard]] std::string bytes() const { return read_file(path); }

  // For EXPECT_TRUE: says what went wrong without printing megabytes.
  [[nodiscard]] testing::AssertionResult delivered(const std::string& content) const;
};

result create_task(const std::string& folder, const download_request& request, uint32_t& id);

// Creates and starts a task. A refusal fails the test and answers 0.
uint32_t start_download(const std::string& folder, const download_request& request);

// All zero for a task without a row.
og_task_info task_info(uint32_t id);

// Waits until the task's row meets the condition.
[[nodiscard]] bool wait_for_task(uint32_t id, const std::function<bool(const og_task_info&)>& condition);

// Stops and deletes a task; its files stay.
void end_task(uint32_t id);

// Waits for success or failure, then ends the task.
download_outcome finish_download(const std::string& folder, uint32_t id);

// How many descriptors of the file this process holds.
size_t descriptors_of(const std::string& path);

// The units that the download's progress file records as written; empty without one.
range_list recorded_units(const std::string& folder, const std::string& name);

// Whether the requests from `first_access` on asked for none of the units, each starting at a unit that was
// missing, and none for the whole file.
testing::AssertionResult asks_only_for_missing(const nginx& server, size_t first_access,
                                               const range_list& units);

// Runs the engine for the length of a test. The engine works by the second, so most tests also hold a
// fast_clock.
class engine_test : public testing::Test {
 protected:
  engine_test();
  ~engine_test() override;

  uint32_t start(const download_request& request) { return start_download(folder.path(), request); }
  download_outcome finish(uint32_t id) { return finish_download(folder.path(), id); }
  download_outcome download(const download_request& request) { return finish(start(request)); }

  temp_dir folder;
};

}  // namespace dravex::test
