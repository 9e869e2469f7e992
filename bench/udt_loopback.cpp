// Carries 256 MiB over one UDT connection that the transfer layer makes to itself on loopback, and the same
// bytes over one plain TCP connection on loopback, and prints both rates. Exits with 1 below 20 MB/s. The
// quick form carries 64 MiB.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "platform/bytes.h"
#include "support/running_loop.h"
#include "support/udt_stream.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

// Two measurements share this byte count. main brings up the transfer layer on a loop, has a
// stream connect to the layer's own UDP port, and polls until the stream is done or 120 s pass.
// Then tcp_rate sends the same amount through plain kernel sockets, for comparison only: the pass
// mark applies to the UDT rate.
const uint64_t TOTAL = bench::sized(256_MiB, 64_MiB);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The kernel's TCP between two sockets of this process, one thread sending and one receiving: MB/s, or -1.
double tcp_rate() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick a free port, and getsockname writes it back into `address` for the
  // connect below. Listening before the receiver thread exists means that a connect can queue
  // ahead of the accept.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return -1;
  }
  const auto began = std::chrono::steady_clock::now();
  uint64_t received = 0;
  std::thread receiver{[&] {
    const int from = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1_MiB);
    for (ssize_t got = 0; from >= 0 && (got = ::recv(from, buffer.data(), buffer.size(), 0)) > 0;)
      received += static_cast<uint64_t>(got);
    if (from >= 0) ::close(from);
  }};
  const int to = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(to, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::vector<char> block(1_MiB, 'x');
    for (uint64_t sent = 0; sent < TOTAL;) {
      const ssize_t put = ::send(to, block.data(), block.size(), MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<uint64_t>(put);
    }
  }
  ::close(to);
  // The receiver stops when recv returns 0, so the sending socket has to be closed before this
  // join. After it, `received` can be read without a lock.
  receiver.join();
  ::close(listener);
  const double seconds = seconds_since(began);
  return received == TOTAL ? static_cast<double>(TOTAL) / seconds / 1e6 : -1;
}

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  constexpr double TARGET_MB_PER_SECOND = 20;
  // Declared before the loop, so it is destroyed after it: the accept callback holds a reference
  // to it.
  auto stream = std::make_unique<test::udt_stream>(TOTAL);
  test::running_loop loop{{.with_reactors = true,
                           .init =
                               [&] {
                                 DRAVEX_TRY(init_socket_proxy_module());
                                 // Registered before the layer starts, so the incoming half of the
                                 // connection finds its handler.
                                 ptl_regiest_p2p_accept_func([&](auto& device, auto command) {
                                   return stream->accept(device, command);
                                 });
                                 return init_ptl_modular();
                               },
                           .uninit =
                               [] {
                                 uninit_ptl_modular();
                                 uninit_socket_proxy_module();
                               }}};
  const auto began = std::chrono::steady_clock::now();
  loop.run([&] {
    const ka_sockaddr self{.port = ka_htons(ptl_get_local_udp_port()), .address = ka_inet_addr("127.0.0.1")};
    ignore_result(stream->start(self));
  });
  bool done = false;
  const bool finished = test::wait_until(
      [&] {
        // The stream is touched only inside loop.run from here on; `done` is read right after,
        // which relies on run returning once the lambda has finished.
        loop.run([&] { done = stream->done(); });
        return done;
      },
      std::chrono::seconds{120});
  const double seconds = seconds_since(began);
  bool intact = false;
  uint64_t received = 0;
  loop.run([&] {
    intact = stream->intact();
    received = stream->received();
    stream->close();
  });
  // Uses the bytes that arrived, not TOTAL, so a run that timed out still prints its partial rate.
  const double rate = static_cast<double>(received) / seconds / 1e6;
  std::printf("UDT over loopback: %.1f MB/s (%llu bytes in %.2f s)%s\n", rate,
              static_cast<unsigned long long>(received), seconds, intact ? "" : ", NOT INTACT");
  const double tcp = tcp_rate();
  std::printf("TCP over loopback: %.1f MB/s\n", tcp);
  // Leaves before report_figure, so a failed run records no figure.
  if (!finished || !intact || tcp < 0) return 1;
  bench::report_figure(bench::size_text(TOTAL) + " over one UDT connection of the transfer layer on loopback",
                       rate, "MB/s", {{"the kernel's TCP", tcp}});
  // At 20 MB/s, 256 MiB (268.4 MB) may take about 13.4 s, and 64 MiB about 3.4 s.
  return rate >= TARGET_MB_PER_SECOND ? 0 : 1;
}
