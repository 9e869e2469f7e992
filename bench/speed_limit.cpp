// Holds a download from a local nginx to a limit of 512 KiB/s for 20 seconds, and tells how close the
// measured rate came. Exits with 1 when it is off by more than a fifth. The quick form holds it for 6
// seconds.
#include "transfer/socket_proxy/speed_limit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/connect_manager/kinds.h"
#include "core/connect_manager/pipe_interface.h"
#include "counting_owner.h"
#include "figures.h"
#include "platform/bytes.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/running_loop.h"
#include "transfer/http_data_pipe/http_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

using std::chrono::steady_clock;

constexpr uint32_t LIMIT_KIB = 512;
// Sets both the number of one-second readings and the size of the served file, so a longer run
// also gets a larger file.
const int SECONDS = bench::sized(20, 6);
constexpr double TOLERANCE = 0.2;

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  test::nginx server;
  // Twice what the limit lets through in the measured time, so that the file does not run out
  // during it: 20 s at 512 KiB/s take 10 MiB of a 20 MiB file.
  const std::string url = server.put("file.bin", test::random_bytes(SECONDS * LIMIT_KIB * 1_KiB * 2));

  // Atomic because this thread reads it while the download is still adding to it.
  std::atomic<uint64_t> received = 0;
  uint64_t size = 0;
  // The pipe keeps only a pointer to this, and its lambdas refer to `size`, so both have to
  // outlive the pipe.
  pipe_interface interface = counting_owner(received);
  interface.functions.get_file_size = [&] { return size; };
  interface.functions.set_file_size = [&](data_pipe&, uint64_t learnt) {
    size = learnt;
    return SUCCESS;
  };
  resource_ptr origin;
  pipe_ptr pipe;
  test::running_loop loop{{.with_reactors = true,
                           .init =
                               [] {
                                 DRAVEX_TRY(init_socket_proxy_module());
                                 return init_http_pipe_module();
                               },
                           .uninit = uninit_socket_proxy_module}};
  loop.run([&] {
    // Set before the pipe opens, so that the limit already holds for the first bytes.
    sl_set_speed_limit({.download = LIMIT_KIB});
    const resource_kind& kind = kind_of(resource_type::http);
    ignore_result(kind.create_server({.url = url, .is_origin = true}, origin));
    ignore_result(kind.create_pipe(*origin, pipe));
    pipe->interface = &interface;
    ignore_result(kind_of(pipe->type).open(*pipe));
  });

  // Timed from the first byte, so that the connection's start does not count.
  while (received == 0) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  const auto start = steady_clock::now();
  const uint64_t at_start = received;
  std::vector<double> each_second;
  uint64_t last = at_start;
  for (int second = 1; second <= SECONDS; ++second) {
    // Waits for a point counted from `start`, so a late wake-up does not push back the readings
    // after it.
    std::this_thread::sleep_until(start + std::chrono::seconds{second});
    const uint64_t now = received;
    each_second.push_back(static_cast<double>(now - last) / 1_KiB);
    last = now;
  }
  // Uses the time that really passed, which is slightly more than SECONDS when the last wake-up is
  // late.
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  const double rate = static_cast<double>(last - at_start) / 1_KiB / seconds;
  // Released on the loop, where they were made, and the pipe before the origin it was created
  // from.
  loop.run([&] {
    pipe.reset();
    origin.reset();
  });

  for (const double kib : each_second) std::printf("%.0f ", kib);
  std::printf("\n");
  const auto [slowest, fastest] = std::minmax_element(each_second.begin(), each_second.end());
  std::printf("limit %u KiB/s, held %.1f KiB/s over %.1f s (%+.1f%%); single seconds %.0f to %.0f KiB/s\n",
              LIMIT_KIB, rate, seconds, (rate / LIMIT_KIB - 1) * 100, *slowest, *fastest);
  bench::report_figure("a download from nginx held to 512 KiB/s for " + std::to_string(SECONDS) + " s", rate,
                       "KiB/s", {{"the limit", LIMIT_KIB}});
  // Too slow fails as well as too fast: rates from 409.6 to 614.4 KiB/s pass.
  return std::abs(rate / LIMIT_KIB - 1) <= TOLERANCE ? 0 : 1;
}
