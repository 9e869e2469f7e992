// A stream over UDT arrives whole and in order, also over a path that loses, repeats and reorders.

#include "support/udt_stream.h"

#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/process_counts.h"
#include "support/running_loop.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

class stream_loop : public running_loop {
 public:
  explicit stream_loop(uint64_t total)
      : running_loop{{.with_reactors = true,
                      .init =
                          [this] {
                            DRAVEX_TRY(init_socket_proxy_module());
                            ptl_regiest_p2p_accept_func([this](auto& device, auto command) {
                              return stream.accept(device, command);
                            });
                            return init_ptl_modular();
                          },
                      .uninit =
                          [this] {
                            stream.close();
                            uninit_ptl_modular();
                            ptl_regiest_p2p_accept_func({});
                            uninit_socket_proxy_module();
                          }}},
        stream{total} {}
  stream_loop(const stream_loop&) = delete;
  stream_loop& operator=(const stream_loop&) = delete;
  // The stream dies before the loop that it lives on stops: its devices go first, on that loop.
  ~stream_loop() {
    run([this] { stream.release(); });
  }

  // Ports in host order.
  bool carry(uint16_t port) {
    run([&] {
      ASSERT_EQ(stream.start({.port = ka_htons(port), .address = ka_inet_addr("127.0.0.1")}), SUCCESS);
    });
    bool done = false;
    return wait_until([&] {
      run([&] { done = stream.done(); });
      return done;
    });
  }

  [[nodiscard]] uint16_t udp_port() {
    uint16_t port = 0;
    run([&] { port = ptl_get_local_udp_port(); });
    return port;
  }

  udt_stream stream;
};

TEST(UdtStream, ArrivesWholeAndInOrder) {
  stream_loop loop{8_MiB};
  ASSERT_TRUE(loop.carry(loop.udp_port()));
  loop.run([&] {
    EXPECT_FALSE(loop.stream.failed());
    EXPECT_TRUE(loop.stream.intact());
  });
}

TEST(UdtStream, SurvivesAPathThatLosesRepeatsAndReorders) {
  stream_loop loop{1_MiB};
  const temp_dir scratch;
  const std::string output = scratch / "relay.out";
  child_process relay{{find_program("node"), std::string{NODE_PEERS} + "/p2p_peer.js", "relay",
                       std::to_string(loop.udp_port()), "0"},
                      {.output_path = output}};
  std::smatch found;
  std::string text;
  ASSERT_TRUE(wait_until([&] {
    text = read_file(output);
    return std::regex_search(text, found, std::regex{R"("port":(\d+))"});
  }));
  ASSERT_TRUE(loop.carry(static_cast<uint16_t>(std::stoi(found[1]))));
  loop.run([&] {
    EXPECT_FALSE(loop.stream.failed());
    EXPECT_TRUE(loop.stream.intact());
  });
}

TEST(UdtStream, SleepsWhileTheConnectionIsIdle) {
  stream_loop loop{64_KiB};
  pid_t thread = 0;
  loop.run([&] { thread = gettid(); });
  const auto sleeps_in = [thread](std::chrono::milliseconds span) {
    const size_t before = sleeps_of_thread(thread);
    std::this_thread::sleep_for(span);
    return sleeps_of_thread(thread) - before;
  };
  const size_t without = sleeps_in(std::chrono::milliseconds{600});
  ASSERT_TRUE(loop.carry(loop.udp_port()));
  // Once the last acknowledgements have left, nothing of the connection's is due before the keepalive,
  // seconds away.
  std::this_thread::sleep_for(std::chrono::milliseconds{500});
  EXPECT_LE(sleeps_in(std::chrono::milliseconds{600}), without + 2);
}

}  // namespace
}  // namespace dravex::test
