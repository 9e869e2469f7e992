// Downloads one 1 GiB file from a local nginx as a URL task and as an eMule task whose every part is verified
// with MD4, three times each, alternating, in one run. A download counts as finished when its file has taken
// its final name, which an eMule file does only once every part is verified; the state that the host reads
// follows within the engine's one-second report, which is the same for both and is printed too. Exits with 1
// when the median ratio is above one and a half, or a download fails. The quick form downloads 128 MiB, still
// many parts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dravex/engine.h>

#include "figures.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "support/files.h"
#include "support/nginx.h"

namespace dravex {
namespace {

using std::chrono::steady_clock;

const uint64_t SIZE = bench::sized(1_GiB, 128_MiB);
constexpr uint64_t PART = 9'728'000;
constexpr double TARGET_RATIO = 1.5;
constexpr int ROUNDS = 3;

// A link of 1 GiB has no room for its part hashes: every part is hashed, and the hashes must make the file's.
std::string link_of(const std::string& name, std::string_view content) {
  md4_ctx whole;
  for (uint64_t at = 0; at < content.size(); at += PART)
    md4_update(whole, md4_of(bytes_of(content.substr(at, PART))));
  return "ed2k://|file|" + name + "|" + std::to_string(content.size()) + "|" + str2hex(md4_finish(whole)) +
         "|/";
}

struct timing {
  double named = -1;     // seconds until the file has its final name
  double reported = -1;  // until the host reads success
};

double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

timing time_task(uint32_t id, const std::string& final_path) {
  timing took;
  const auto start = steady_clock::now();
  if (og_start_task(id) != 0) return took;
  for (;; std::this_thread::sleep_for(std::chrono::milliseconds{2})) {
    if (took.named < 0 && std::filesystem::exists(final_path)) took.named = seconds_since(start);
    og_task_info info{};
    if (og_get_task_info(id, &info) != 0 || info.state == OG_TASK_FAILED) return {};
    if (info.state == OG_TASK_SUCCESS) break;
  }
  took.reported = seconds_since(start);
  if (took.named < 0) took.named = took.reported;
  if (og_stop_task(id) != 0) std::printf("task %u was not stopped\n", id);
  if (og_delete_task(id) != 0) std::printf("task %u was not deleted\n", id);
  std::filesystem::remove(final_path);
  return took;
}

timing url_round(const std::string& url, const std::string& folder) {
  uint32_t id = 0;
  const std::string name = "big-url.bin";
  if (og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, folder.c_str(), folder.size(),
                                name.c_str(), name.size(), &id) != 0) {
    return {};
  }
  return time_task(id, folder + "/" + name);
}

timing emule_round(const std::string& url, const std::string& link, const std::string& folder) {
  uint32_t id = 0;
  if (og_create_emule_task(link.c_str(), link.size(), folder.c_str(), folder.size(), "", 0, &id) != 0)
    return {};
  const task_resource_info server_source{
      .kind = OG_RESOURCE_SERVER,
      .server = {.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())}};
  if (og_add_task_resource(id, &server_source) != 0) return {};
  return time_task(id, folder + "/big-emule.bin");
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

  std::vector<double> ratios;
  std::vector<double> by_urls;
  std::vector<double> by_emules;
  for (int round = 1; round <= ROUNDS; ++round) {
    const timing by_url = url_round(url, folder.path());
    const timing by_emule = emule_round(url, link, folder.path());
    if (by_url.named <= 0 || by_emule.named <= 0) {
      std::printf("a download failed in round %d\n", round);
      og_uninit();
      return 1;
    }
    ratios.push_back(by_emule.named / by_url.named);
    by_urls.push_back(by_url.named);
    by_emules.push_back(by_emule.named);
    std::printf(
        "round %d: URL task %.2f s to its name (%.2f s reported), eMule task verified %.2f s (%.2f s "
        "reported), ratio %.2f\n",
        round, by_url.named, by_url.reported, by_emule.named, by_emule.reported, ratios.back());
  }
  og_uninit();
  for (std::vector<double>* figures : {&ratios, &by_urls, &by_emules}) std::ranges::sort(*figures);
  const double median = ratios[ratios.size() / 2];
  std::printf("%s from loopback nginx: median ratio %.2f (target at most %.1f)\n",
              bench::size_text(SIZE).c_str(), median, TARGET_RATIO);
  bench::report_figure(
      bench::size_text(SIZE) + " from nginx as an eMule task, every part verified with MD4, median of " +
          std::to_string(ROUNDS),
      by_emules[by_emules.size() / 2], "s", {{"the same file as a URL task", by_urls[by_urls.size() / 2]}});
  return median <= TARGET_RATIO ? 0 : 1;
}
