/*
 * Posts socket operations to the loop and checks what their callbacks report. Each post ties an
 * operation to an outcome, which collects every code and the last parameter; wait_for then runs
 * the loop until the first code arrives. Keeping the codes in a list lets a test see a callback
 * that came twice. The sockets are real ones: loopback addresses for connections and datagrams,
 * and connected local pairs where only one end belongs to the reactor.
 */
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "platform/asyn_frame/messages.h"
#include "platform/asyn_frame/network_flow.h"
#include "platform/bytes.h"
#include "platform/os/socket.h"
#include "support/files.h"
#include "support/network.h"
#include "support/running_loop.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// A connected pair without addresses or a listener. The near end is given to the reactor, while
// the far end is used directly by the test; both close with the struct.
struct socket_pair {
  socket_pair() {
    std::array<int, 2> ends{};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()), 0);
    near.reset(ends[0]);
    far.reset(ends[1]);
  }

  void send_from_far(std::string_view text) const {
    size_t sent = 0;
    EXPECT_EQ(ka_send(far.get(), bytes_of(text), sent), SUCCESS);
  }

  socket_handle near, far;
};

// What an operation's callbacks were told.
template <typename Param>
struct outcome {
  std::vector<result> codes;
  Param last;
};

class SocketReactor : public testing::Test {
 protected:
  template <typename Param>
  void post(int socket, Param parameter, outcome<Param>& seen,
            std::chrono::milliseconds timeout = NO_TIMEOUT) {
    loop.run([&] {
      // The callback keeps a reference, so the outcome has to stay in place until the operation
      // has called back.
      post_operation(socket, parameter, timeout, [&seen](Param& done_with, const completion& done) {
        seen.codes.push_back(done.code);
        seen.last = done_with;
      });
    });
  }

  template <typename Param>
  result wait_for(const outcome<Param>& seen) {
    // NOT_IMPLEMENT stands for a callback that did not come in time.
    return loop.run_until([&] { return !seen.codes.empty(); }) ? seen.codes.front() : NOT_IMPLEMENT;
  }

  static socket_handle bound_socket(socket_type type, ka_sockaddr& address) {
    socket_handle socket;
    EXPECT_EQ(ka_create_socket(type, socket), SUCCESS);
    // Port 0 lets the system choose a free port, so the address has to be read back afterwards.
    EXPECT_EQ(ka_socket_bind(socket.get(), test::loopback_address(0)), SUCCESS);
    EXPECT_EQ(ka_getsockname(socket.get(), address), SUCCESS);
    return socket;
  }

  test::running_loop loop;
  std::array<uint8_t, 8> buffer{};
};

TEST_F(SocketReactor, CarriesQueuedSendsInOrderOverAnAcceptedConnection) {
  ka_sockaddr address, client_address;
  const socket_handle listener = bound_socket(socket_type::STREAM, address);
  const socket_handle client = bound_socket(socket_type::STREAM, client_address);
  ASSERT_EQ(ka_socket_listen(listener.get(), 1), SUCCESS);
  outcome<accept_param> accepted;
  outcome<proxy_connect_param> connected;
  post(listener.get(), {}, accepted);
  // The port goes in as a plain number in host byte order, while the address holds it in network
  // order.
  post(client.get(), {"127.0.0.1", ka_ntohs(address.port)}, connected);
  ASSERT_EQ(wait_for(connected), SUCCESS);
  ASSERT_EQ(wait_for(accepted), SUCCESS);
  // The accepted descriptor arrives as a bare number; the handle takes it over and closes it.
  const socket_handle server{accepted.last.accepted};
  EXPECT_EQ(accepted.last.peer, client_address);

  const std::string text = test::random_bytes(12_MiB);
  std::vector<uint8_t> arrived(text.size());
  outcome<send_param> first, second;
  outcome<recv_param> received;
  // The text is split into 10 MiB and 2 MiB, both queued on one socket before the receive is
  // posted. If the second send overtook or mixed with the first, the bytes would arrive in the
  // wrong places. The receive succeeds only when its whole 12 MiB buffer is full.
  post(client.get(), {bytes_of(text).first(10_MiB)}, first);
  post(client.get(), {bytes_of(text).subspan(10_MiB)}, second);
  post(server.get(), {arrived}, received);
  EXPECT_EQ(wait_for(received), SUCCESS);
  EXPECT_EQ(wait_for(second), SUCCESS);
  // A plain comparison keeps 12 MiB of random bytes out of a failure message.
  EXPECT_TRUE(text_of(arrived) == text);

  // The counter takes no socket and may hold bytes of other receives, so only a lower limit can be
  // checked.
  EXPECT_GE(socket_tcp_device_recved_bytes(), text.size());
}

TEST_F(SocketReactor, ReportsARefusedConnection) {
  ka_sockaddr deaf, unused;
  // Binding without listening keeps the port taken, so no other listener can turn up there and
  // accept the connection.
  const socket_handle not_listening = bound_socket(socket_type::STREAM, deaf);
  const socket_handle client = bound_socket(socket_type::STREAM, unused);
  outcome<connect_param> connected;
  post(client.get(), {deaf}, connected);
  EXPECT_EQ(wait_for(connected), from_errno(ECONNREFUSED));
}

TEST_F(SocketReactor, CarriesDatagrams) {
  ka_sockaddr from, to;
  const socket_handle sender = bound_socket(socket_type::DATAGRAM, from);
  const socket_handle receiver = bound_socket(socket_type::DATAGRAM, to);
  outcome<recvfrom_param> received;
  outcome<sendto_param> sent;
  post(receiver.get(), {buffer}, received);
  post(sender.get(), {bytes_of("ping"), to}, sent);
  EXPECT_EQ(wait_for(sent), SUCCESS);
  EXPECT_EQ(wait_for(received), SUCCESS);
  // One datagram ends the receive: four bytes in a buffer of eight are a success, and done tells
  // how many count.
  EXPECT_EQ(text_of(std::span{buffer}.first(received.last.done)), "ping");
  EXPECT_EQ(received.last.peer, from);
}

TEST_F(SocketReactor, AShortReceiveTellsItsBytesHoweverItEnds) {
  socket_pair pair;
  outcome<recv_param> one_shot, timed_out, hung_up;
  // A one-shot receive is content with the first bytes, here 1 of 8. Without the flag the receive
  // waits for a full buffer, as the next two do.
  post(pair.near.get(), {.buffer = buffer, .one_shot = true}, one_shot);
  pair.send_from_far("a");
  EXPECT_EQ(wait_for(one_shot), SUCCESS);
  EXPECT_EQ(one_shot.last.done, 1);

  post(pair.near.get(), {buffer}, timed_out, 20ms);
  EXPECT_EQ(wait_for(timed_out), TIMED_OUT);

  post(pair.near.get(), {buffer}, hung_up);
  pair.send_from_far("bye");
  pair.far.reset();
  // Three bytes came before the far end closed. The receive ends with SOCKET_CLOSED, yet done
  // still says 3, so the caller can use them.
  EXPECT_EQ(wait_for(hung_up), SOCKET_CLOSED);
  EXPECT_EQ(text_of(std::span{buffer}.first(hung_up.last.done)), "bye");
  // The bytes that came after the timeout went to the later receive and did not call the expired
  // one back again.
  EXPECT_EQ(timed_out.codes.size(), 1);
}

TEST_F(SocketReactor, CancelsMoreIdleSocketsThanItHasChannelsExactlyOnceEach) {
  const std::vector<socket_pair> idle(300);
  // Sized once before posting, because the callbacks hold references to the elements and growth
  // would move them.
  std::vector<outcome<recv_param>> receives(idle.size());
  for (size_t i = 0; i < idle.size(); ++i) post(idle[i].near.get(), {buffer}, receives[i]);

  const socket_pair latecomer;
  outcome<send_param> waiting;
  // The idle receives outnumber the channels, so this send depends on the cancels below to free
  // one.
  post(latecomer.near.get(), {bytes_of("x")}, waiting);
  loop.run([&] {
    for (const socket_pair& pair : idle) {
      EXPECT_EQ(peek_operation_count_by_device_id(pair.near.get()), 1);
      cancel_message_by_device_id(pair.near.get());
      // The second cancel finds the operation already cancelled and must not cause a second
      // callback.
      cancel_message_by_device_id(pair.near.get());
    }
  });
  EXPECT_EQ(wait_for(waiting), SUCCESS);
  for (const auto& receive : receives) ASSERT_EQ(wait_for(receive), CANCELLED);
  // After the stop no callback can follow, so the counts checked next are final.
  stop_asyn_frame(loop.loop());
  for (const auto& receive : receives) EXPECT_EQ(receive.codes.size(), 1);
}

}  // namespace
}  // namespace dravex
