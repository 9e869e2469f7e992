// The event loop's figures: receive throughput, the round trip of a posted call, and the cost of idling in
// processor time and wake-ups. The quick form receives 256 MiB and idles for a second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "platform/asyn_frame/messages.h"
#include "platform/bytes.h"
#include "platform/os/socket.h"
#include "support/network.h"
#include "support/running_loop.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

using std::chrono::steady_clock;

// A whole number of MiB, so that the sender's last block is a full one unless a send took only
// part of its data.
const uint64_t RECEIVED_BYTES = bench::sized(2_GiB, 256_MiB);
const std::chrono::seconds IDLE_TIME = bench::sized(3s, 1s);

double seconds_since(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Runs on a thread of its own and writes blocks of zeros. The socket closes when its handle goes
// out of scope, and that end of the stream is what stops the receiver.
result send_bytes(ka_sockaddr to, uint64_t total) {
  socket_handle socket;
  DRAVEX_TRY(json_ka_create_socket(socket_type::STREAM, socket));
  DRAVEX_TRY(ka_connect(socket.get(), to));
  const std::vector<uint8_t> block(1_MiB);
  // A send may take less than it was offered, so the remainder shrinks by what was really sent. If
  // 300,000 bytes of a block go out, the next send starts at the front of the block again, which
  // is harmless because the content is not checked.
  for (size_t sent = 0; total > 0; total -= sent) {
    DRAVEX_TRY(ka_send(socket.get(), std::span{block}.first(std::min(total, block.size())), sent));
  }
  return SUCCESS;
}

// Keeps one receive outstanding at a time: each completion adds its bytes and posts the next one
// into the same buffer. The callbacks hold this, so the object must stay where it is until the
// chain has ended.
struct receiver {
  socket_handle socket;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64_KiB);
  uint64_t received = 0;
  std::promise<void> closed;

  void receive_next() {
    post_operation(socket.get(), recv_param{buffer}, 1min, [this](recv_param& got, const completion& done) {
      received += got.done;
      // Anything but success, the end of the stream or the one-minute timeout included, ends the
      // chain. No receive is posted after that, so the promise is set only once.
      done.code == SUCCESS ? receive_next() : closed.set_value();
    });
  }
};

result measure_receives(test::running_loop& loop) {
  const ka_sockaddr address = test::loopback_address(test::free_port());
  socket_handle listener;
  DRAVEX_TRY(ka_create_socket(socket_type::STREAM, listener));
  DRAVEX_TRY(ka_socket_bind(listener.get(), address));
  // Listening comes before the sender starts, so its connect cannot arrive too early, even if the
  // accept is not posted yet.
  DRAVEX_TRY(ka_socket_listen(listener.get(), 1));

  receiver into;
  const auto start = steady_clock::now();
  auto sending = std::async(std::launch::async, send_bytes, address, RECEIVED_BYTES);
  loop.run([&] {
    post_operation(listener.get(), accept_param{}, NO_TIMEOUT, [&](accept_param& accept, const completion&) {
      into.socket.reset(accept.accepted);
      into.receive_next();
    });
  });
  DRAVEX_TRY(sending.get());
  // The sender finishes while bytes may still be in the socket buffers, so the clock runs until
  // the receiver has seen the end. Waiting on the promise also makes its final count visible to
  // this thread.
  into.closed.get_future().wait();
  const double rate = static_cast<double>(into.received) / 1_MiB / seconds_since(start);
  std::printf("64 KiB receives: %.0f MiB/s\n", rate);
  bench::report_figure("receiving on the core's event loop, 64 KiB at a time", rate, "MiB/s");
  loop.run([] {});  // the last callback has returned
  return SUCCESS;
}

// Each call is posted only when the one before it has returned, so the figure is latency and not
// throughput. Sorting 10,000 times and taking index 5,000 keeps a few slow outliers from moving
// it.
void measure_posted_calls(test::running_loop& loop) {
  std::vector<double> round_trips(10'000);
  for (double& seconds : round_trips) {
    const auto start = steady_clock::now();
    loop.run([] {});
    seconds = seconds_since(start);
  }
  std::ranges::sort(round_trips);
  const double median_ms = round_trips[round_trips.size() / 2] * 1000;
  std::printf("posted call, median round trip: %.3f ms\n", median_ms);
  bench::report_figure("a call posted to an event loop and waited for, median of 10,000", median_ms, "ms");
}

// Every thread's context switches: a thread that wakes switches in and out once for each wake-up.
uint64_t context_switches() {
  // The counters belong to single threads, so they are summed over /proc/self/task. A thread that
  // ends takes its count with it, so a difference of two sums holds only while the same threads
  // live.
  uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator{"/proc/self/task"}) {
    std::ifstream status{task.path() / "status"};
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Measures the whole process, which is why it takes no loop: the caller's loop must be alive and
// without work. std::clock covers the processor time of all threads, this one's included.
void measure_idling() {
  const auto start = steady_clock::now();
  const std::clock_t used_before = std::clock();
  const uint64_t switches_before = context_switches();
  std::this_thread::sleep_for(IDLE_TIME);
  const uint64_t switches = context_switches() - switches_before;
  // Rates use the time that really passed, since a sleep can last longer than asked. With 0.003 s
  // of processor time and 30 switches in 3 s, the figures are 0.1% and 10 a second.
  const double seconds = seconds_since(start);
  const double used = static_cast<double>(std::clock() - used_before) / CLOCKS_PER_SEC;
  const double wake_ups = static_cast<double>(switches) / seconds;
  std::printf("idle loop with its reactors: %.2f%% of a core, %.1f wake-ups a second\n", 100 * used / seconds,
              wake_ups);
  bench::report_figure("an idle event loop with its reactors, processor time", 100 * used / seconds,
                       "% of a core");
  bench::report_figure("an idle event loop with its reactors, wake-ups", wake_ups, "a second");
}

}  // namespace
}  // namespace dravex

int main() {
  // One loop serves all three measurements. Idling comes last, when the receives and posted calls
  // are done and the loop has nothing left to do.
  dravex::test::running_loop loop;
  if (dravex::measure_receives(loop) != dravex::SUCCESS) return 1;
  dravex::measure_posted_calls(loop);
  dravex::measure_idling();
}
