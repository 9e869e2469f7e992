// Downloads one 1 GiB file from a local nginx twice in one run: as a URL task and as an eMule task whose
// every part is verified with MD4. Prints both times and their ratio; exits with 1 when the eMule task takes
// more than one and a half times as long, or either download fails.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <dravex/engine.h>

#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "support/files.h"
#include "support/nginx.h"

namespace dravex {
namespace {

using std::chrono::steady_clock;

constexpr uint64_t SIZE = 1_GiB;
constexpr uint64_t PART = 9'728'000;
constexpr double TARGET_RATIO = 1.5;

// A link of 1 GiB has no room for its part hashes: every part is hashed, and the hashes must make the file's.
std::string link_of(const std::string& name, std::string_view content) {
  md4_ctx whole;
  for (uint64_t at = 0; at < content.size(); at += PART)
    md4_update(whole, md4_of(bytes_of(content.substr(at, PART))));
  return "ed2k://|file|" + name + "|" + std::to_string(content.size()) + "|" + str2hex(md4_finish(whole)) +
         "|/";
}

// Seconds until the task ends, or a negative number when it fails.
double time_task(uint32_t id) {
  const auto start = steady_clock::now();
  if (og_start_task(id) != 0) return -1;
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds{20})) {
    og_task_info info{};
    if (og_get_task_info(id, &info) != 0) return -1;
    if (info.state == OG_TASK_FAILED) return -1;
    if (info.state == OG_TASK_SUCCESS) break;
  }
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  test::nginx server;
  const test::temp_dir folder;
  const std::string content = test::random_bytes(SIZE, 5);
  const std::string url = server.put("big.bin", content);
  const std::string link = link_of("big-emule.bin", content);
  if (og_init(0) != 0) return 1;

  uint32_t url_task = 0;
  const std::string name = "big-url.bin";
  if (og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, folder.path().c_str(),
                                folder.path().size(), name.c_str(), name.size(), &url_task) != 0) {
    std::printf("the URL task was refused\n");
    return 1;
  }
  const double url_seconds = time_task(url_task);

  uint32_t emule_task = 0;
  if (const uint32_t code = og_create_emule_task(link.c_str(), link.size(), folder.path().c_str(),
                                                 folder.path().size(), "", 0, &emule_task);
      code != 0) {
    std::printf("the eMule task was refused with %u\n", code);
    return 1;
  }
  const task_resource_info server_source{
      .kind = OG_RESOURCE_SERVER,
      .server = {.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())}};
  if (const uint32_t code = og_add_task_resource(emule_task, &server_source); code != 0) {
    std::printf("the server was refused with %u\n", code);
    return 1;
  }
  const double emule_seconds = time_task(emule_task);
  og_uninit();

  if (url_seconds <= 0 || emule_seconds <= 0) {
    std::printf("a download failed: URL %.2f s, eMule %.2f s\n", url_seconds, emule_seconds);
    return 1;
  }
  const double ratio = emule_seconds / url_seconds;
  std::printf(
      "1 GiB from loopback nginx: URL task %.2f s, eMule task verified part by part %.2f s, ratio %.2f "
      "(target at most %.1f)\n",
      url_seconds, emule_seconds, ratio, TARGET_RATIO);
  return ratio <= TARGET_RATIO ? 0 : 1;
}
