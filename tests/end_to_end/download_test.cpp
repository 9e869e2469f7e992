// Downloads from a real server through the exports, compared byte for byte.
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "support/nginx.h"
#include "support/process_counts.h"
#include "support/waiting.h"

namespace dravex::test {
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

}  // namespace
}  // namespace dravex::test
