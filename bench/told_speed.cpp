// Downloads from a local nginx through the manager, as a host does, and compares the speed that the host is
// told (`download_speed` of the running status) with the bytes that reached the engine's sockets in the same
// ten seconds: under a limit of 2 MiB/s, of 4 MiB/s and with none. The reference says that the told speed
// is 110 % of the payload's, so each ratio should read about 1.10, whatever the limit. The quick form warms
// up for two seconds and measures three.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <dravex/manager.h>
#include <dravex/manager_settings.h>
#include <dravex/manager_tasks.h>

#include "figures.h"
#include "platform/asyn_frame/network_flow.h"
#include "platform/bytes.h"
#include "support/files.h"
#include "support/nginx.h"

namespace dravex {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// Past the connections' start, the first seconds of a new limit and a first window of the speed.
const auto WARM_UP = bench::sized(8s, 2s);
const auto MEASURED = bench::sized(10s, 3s);
constexpr auto SAMPLE_EVERY = 100ms;  // a host's polls fall anywhere in the engine's second
constexpr uint64_t FILE_SIZE = 1_GiB;

struct run_figures {
  double told = 0;     // bytes per second, the mean of the samples
  double arrived = 0;  // bytes per second
};

std::optional<ogm_running_status> status_of(uint32_t id) {
  ogm_running_status status{};
  if (quib_get_task_running_status(id, &status) != 0) return std::nullopt;
  return status;
}

uint32_t start_task(const std::string& folder, const std::string& url, const std::string& name) {
  const ogm_create_task_param param = {
      .type = OGM_TASK_URL,
      .file_path = folder.c_str(),
      .file_path_length = static_cast<uint32_t>(folder.size()),
      .file_name = name.c_str(),
      .file_name_length = static_cast<uint32_t>(name.size()),
      .url = url.c_str(),
      .url_length = static_cast<uint32_t>(url.size()),
  };
  uint32_t id = 0;
  return quib_create_task(&param, &id) == 0 ? id : 0;
}

std::optional<run_figures> measure(const std::string& folder, const std::string& url,
                                   const std::string& name) {
  const uint32_t id = start_task(folder, url, name);
  if (id == 0) return std::nullopt;
  const auto deadline = steady_clock::now() + 60s;
  while (status_of(id).value_or(ogm_running_status{}).downloaded_size == 0) {
    if (steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(WARM_UP);

  const auto start = steady_clock::now();
  const uint32_t received_at_start = socket_tcp_device_recved_bytes();
  double told_sum = 0;
  int samples = 0;
  for (auto at = start; at < start + MEASURED; at += SAMPLE_EVERY) {
    std::this_thread::sleep_until(at);
    const std::optional<ogm_running_status> status = status_of(id);
    if (!status || status->state != 1) return std::nullopt;
    told_sum += status->download_speed;
    ++samples;
  }
  std::this_thread::sleep_until(start + MEASURED);
  const uint32_t received = socket_tcp_device_recved_bytes() - received_at_start;
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  quib_destroy_task(id, 1);
  return run_figures{.told = told_sum / samples, .arrived = received / seconds};
}

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  test::temp_dir state;
  test::temp_dir downloads;
  // A few connections of 4 MiB/s each: without a limit of its own the engine is held by the server.
  test::nginx server{"location /slow/ { alias files/; limit_rate 4m; }"};
  server.put("big.bin", "");
  std::filesystem::resize_file(server.path_of("big.bin"), FILE_SIZE);
  const std::string url = server.url("slow/big.bin");

  if (quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())) != 0) return 1;
  const struct {
    const char* name;
    uint32_t limit_kib;
  } cases[] = {{"2 MiB/s", 2048}, {"4 MiB/s", 4096}, {"no limit", UINT32_MAX}};
  int code = 0;
  int run = 0;
  for (const auto& [name, limit_kib] : cases) {
    quib_set_download_limit_speed(limit_kib);
    const std::optional<run_figures> figures =
        measure(downloads.path(), url, "told-" + std::to_string(run++) + ".bin");
    if (!figures) {
      std::printf("%s: the task did not run through the measurement\n", name);
      code = 1;
      continue;
    }
    const double ratio = figures->told / figures->arrived;
    std::printf("%-8s told %8.0f KiB/s, arrived %8.0f KiB/s: ratio %.3f\n", name, figures->told / 1_KiB,
                figures->arrived / 1_KiB, ratio);
    bench::report_figure(std::string{"told download speed over the bytes that came, "} + name, ratio, "x");
  }
  quib_uninit();
  return code;
}
