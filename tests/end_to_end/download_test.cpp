// Downloads from a real server through the exports, compared byte for byte.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "platform/os/clock.h"
#include "support/nginx.h"
#include "support/process_counts.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

constexpr uint32_t MAX_PIPES_PER_SERVER = 3;

uint32_t most_connections_at_once(const nginx& server) {
  uint32_t most = 0;
  for (const nginx_access& access : server.accesses()) most = std::max(most, access.open_connections);
  return most;
}

class HttpDownload : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server;
};

TEST_F(HttpDownload, DeliversFilesOfEverySize) {
  const size_t descriptors = open_descriptor_count();
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, 16_MiB - 1, 16_MiB + 1}) {
    SCOPED_TRACE(size);
    const std::string name = "file-" + std::to_string(size);
    const std::string content = random_bytes(size, size);
    const download_outcome outcome = download({.url = server.put(name, content), .name = name});
    EXPECT_TRUE(outcome.delivered(content));
  }
  EXPECT_LE(most_connections_at_once(server), MAX_PIPES_PER_SERVER);
  EXPECT_TRUE(wait_until([&] { return open_descriptor_count() == descriptors; }))
      << open_descriptor_count() << " descriptors open, " << descriptors << " before";
}

TEST_F(HttpDownload, DeliversAFileOfHundredsOfMebibytes) {
  constexpr uint64_t SIZE = 300_MiB + 12345;
  const std::string content = random_bytes(SIZE, 3);
  const size_t descriptors = open_descriptor_count();
  const uint32_t id = start({.url = server.put("large.bin", content), .name = "large.bin"});
  // Descriptors stay as many while the file grows section by section.
  uint32_t most_pipes = 0;
  size_t most_descriptors = 0;
  EXPECT_TRUE(wait_for_task(id, [&](const og_task_info& info) {
    most_pipes = std::max(most_pipes, info.working_server_pipes + info.connecting_server_pipes);
    if (info.written_size > 32_MiB) most_descriptors = std::max(most_descriptors, open_descriptor_count());
    return info.state != OG_TASK_RUNNING;
  }));
  EXPECT_TRUE(finish(id).delivered(content));
  EXPECT_LE(most_pipes, MAX_PIPES_PER_SERVER);
  EXPECT_LE(most_connections_at_once(server), MAX_PIPES_PER_SERVER);
  EXPECT_LE(most_descriptors, descriptors + MAX_PIPES_PER_SERVER + 4);
  EXPECT_TRUE(wait_until([&] { return open_descriptor_count() == descriptors; }));
}

// The first answer is a refusal, so the file comes only once the retry's timer has fired, after the step.
TEST_F(HttpDownload, GoesOnWhileTheWallClockIsSetBackAndForward) {
  const std::string content = random_bytes(256_KiB, 5);
  for (const std::chrono::milliseconds step : {-1h, 2h, -1h}) {
    SCOPED_TRACE(step.count());
    scripted_server refusing_once{[&](const scripted_request& request) {
      return request.index == 0 ? sized_reply(503) : sized_reply(200, content);
    }};
    const uint32_t id = start({.url = refusing_once.url(), .name = "clock" + std::to_string(step.count())});
    ASSERT_TRUE(wait_until([&] { return !refusing_once.requests().empty(); }));
    step_wall_clock(step);
    EXPECT_TRUE(finish(id).delivered(content));
    EXPECT_GE(refusing_once.requests().size(), 2U);
  }
}

TEST_F(HttpDownload, ServesEveryFormOfBody) {
  const std::string content = random_bytes(16_MiB + 70000, 11);
  server.put("body.bin", content);
  for (const std::string_view form : {"chunked/", "until-close/", "no-ranges/"}) {
    SCOPED_TRACE(form);
    const std::string name = "body-" + std::string{form.substr(0, form.size() - 1)};
    EXPECT_TRUE(
        download({.url = server.url(std::string{form} + "body.bin"), .name = name}).delivered(content));
  }
}

// The manager restarts a task that failed for want of sources, and knows it by this code.
TEST(DeadOrigin, FailsTheTaskWithItsCodeOnceTheSourcesRunDry) {
  fast_clock clock{60};
  scripted_server missing{[](const scripted_request&) { return sized_reply(404, "gone"); }};
  temp_dir folder;
  ASSERT_EQ(og_init(0), SUCCESS);
  const uint32_t id = start_download(folder.path(), {.url = missing.url()});
  og_task_info last{};
  EXPECT_TRUE(wait_for_task(id, [&](const og_task_info& info) {
    last = info;
    return info.state != OG_TASK_RUNNING;
  }));
  EXPECT_EQ(last.state, OG_TASK_FAILED);
  EXPECT_EQ(last.error_code, 130U);
  // Once a second, about a hundred times.
  EXPECT_GT(missing.requests().size(), 90U);
  end_task(id);
  EXPECT_EQ(og_uninit(), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
