// Carries 256 MiB over one UDT connection that the transfer layer makes to itself on loopback, and prints
// the rate. Exits with 1 below 20 MB/s.
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/bytes.h"
#include "support/running_loop.h"
#include "support/udt_stream.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

int main() {
  using namespace dravex;
  constexpr uint64_t TOTAL = 256_MiB;
  constexpr double TARGET_MB_PER_SECOND = 20;
  auto stream = std::make_unique<test::udt_stream>(TOTAL);
  test::running_loop loop{{.with_reactors = true,
                           .init =
                               [&] {
                                 DRAVEX_TRY(init_socket_proxy_module());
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
        loop.run([&] { done = stream->done(); });
        return done;
      },
      std::chrono::seconds{120});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  bool intact = false;
  uint64_t received = 0;
  loop.run([&] {
    intact = stream->intact();
    received = stream->received();
    stream->close();
  });
  const double rate = static_cast<double>(received) / seconds / 1e6;
  std::printf("UDT over loopback: %.1f MB/s (%llu bytes in %.2f s)%s\n", rate,
              static_cast<unsigned long long>(received), seconds, intact ? "" : ", NOT INTACT");
  return finished && intact && rate >= TARGET_MB_PER_SECOND ? 0 : 1;
}
