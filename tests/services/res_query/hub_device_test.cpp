// A hub device against servers that misbehave: each command ends once, with its reply or its failure, and
// the device goes on with the next.

#include "services/res_query/hub_device.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/hub_request.h"
#include "services/openssl_framing.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

constexpr hub_server_kind KIND = hub_server_kind::PEER_HUB;
constexpr uint8_t PEER_REPLY = 60;

// A form-65 reply as the server enciphers it.
std::string reply_to(uint32_t sequence, std::string_view body = "answer") {
  byte_writer plain;
  plain.le32(65).le32(sequence).le32(static_cast<uint32_t>(1 + body.size())).u8(PEER_REPLY).text(body);
  return openssl_encipher(std::string{text_of(plain.written())});
}

std::string http(std::string_view reply) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
         std::string{reply};
}

uint32_t sequence_of(const scripted_request& request) {
  byte_reader in{bytes_of(request.body)};
  in.skip(4);
  return in.le32();
}

uint16_t closed_port() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  close(listener);
  return ntohs(address.sin_port);
}

hub_server& server_setting(hub_server_kind kind) {
  res_query_setting& setting = get_res_query_setting();
  switch (kind) {
    case hub_server_kind::SERVER_HUB: return setting.server_hub;
    case hub_server_kind::PEER_HUB: return setting.peer_hub;
    case hub_server_kind::PARTNER_CDN: return setting.partner_cdn;
    case hub_server_kind::TRACKER: return setting.tracker;
    case hub_server_kind::BT_HUB: return setting.bt_hub;
    case hub_server_kind::EMULE_HUB: return setting.emule_hub;
    case hub_server_kind::CDN_MANAGER: return setting.cdn_manager;
    case hub_server_kind::VIP_HUB: return setting.vip_hub;
  }
  return setting.server_hub;
}

struct outcome {
  std::optional<result> code;
  std::string reply;
  int calls = 0;
};

class HubDevice : public testing::Test {
 protected:
  HubDevice() {
    loop.run([this] {
      shipped = get_res_query_setting();
      init_hub_devices();
    });
  }
  ~HubDevice() override {
    loop.run([this] {
      uninit_hub_devices();
      get_res_query_setting() = shipped;  // for the next test
    });
  }

  void serve_at(uint16_t port) {
    loop.run(
        [port] { get_res_query_setting().peer_hub = {.host = "127.0.0.1", .port = port, .use_rsa = false}; });
  }

  // Sends a peer query of that sequence number, and keeps what its owner hears.
  void commit(uint32_t sequence, outcome& heard) {
    loop.run([&] {
      const std::vector<uint8_t> plain = build_hub_command(
          {.form = hub_form::PEER_HUB, .sequence = sequence, .command_id = 59}, bytes_of("query body"));
      hub_request request;
      ASSERT_EQ(build_hub_request(KIND, plain, 0, request), SUCCESS);
      res_query_commit_cmd(KIND, {.bytes = std::move(request.bytes),
                                  .command_id = 59,
                                  .sequence = sequence,
                                  .owner = 7,
                                  .on_reply = [&heard](result code, std::span<const uint8_t> reply) {
                                    heard.code = code;
                                    heard.reply = text_of(reply);
                                    ++heard.calls;
                                  }});
    });
  }

  // A command of any kind, with a body that no server reads, to the server at that port.
  void commit_plain(hub_server_kind kind, uint16_t port, outcome& heard) {
    loop.run([&] {
      server_setting(kind) = {.host = "127.0.0.1", .port = port, .use_rsa = false};
      const std::string request = build_http_header("127.0.0.1", port, 5) + "query";
      res_query_commit_cmd(kind, {.bytes = std::vector<uint8_t>(request.begin(), request.end()),
                                  .command_id = 59,
                                  .sequence = 1,
                                  .owner = 7,
                                  .on_reply = [&heard](result code, std::span<const uint8_t> /*reply*/) {
                                    heard.code = code;
                                    ++heard.calls;
                                  }});
    });
  }

  // Sequence numbers 1 and 2, to the server at that port.
  void commit_two(uint16_t port, outcome& first, outcome& second) {
    serve_at(port);
    commit(1, first);
    commit(2, second);
  }

  bool heard(const outcome& owner) {
    return loop.run_until([&] { return owner.code.has_value(); });
  }

  // Hurries the pauses between tries, and nothing else: a receive keeps its own time-out.
  bool heard_after_pauses(const outcome& owner, hub_server_kind kind = KIND) {
    return loop.run_until([&] {
      if (hub_device_is_pausing(kind)) advance_clock(HUB_RETRY_DELAY);
      return owner.code.has_value();
    });
  }

  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
  res_query_setting shipped;
};

struct hostile_reply {
  const char* name;
  std::function<scripted_reply(uint32_t sequence)> reply;
  bool answered;
};

TEST_F(HubDevice, EndsEachCommandOnceAndServesTheNext) {
  const std::vector<hostile_reply> replies{
      {"in pieces", [](uint32_t s) { return scripted_reply{.bytes = http(reply_to(s)), .piece_size = 5}; },
       true},
      {"with bytes behind it", [](uint32_t s) { return scripted_reply{.bytes = http(reply_to(s)) + "more"}; },
       true},
      {"a bare prefix",
       [](uint32_t s) {
         return scripted_reply{.bytes = http(reply_to(s).substr(0, 8) + std::string(4, '\0'))};
       },
       false},
      {"one byte short of its id",
       [](uint32_t s) {
         byte_writer prefix;
         prefix.le32(65).le32(s).le32(0);
         return scripted_reply{.bytes = http(text_of(prefix.written()))};
       },
       false},
      {"undecipherable",
       [](uint32_t s) {
         return scripted_reply{.bytes = http(reply_to(s).substr(0, 12) + std::string(16, 'x'))};
       },
       false},
      {"another command's", [](uint32_t s) { return scripted_reply{.bytes = http(reply_to(s + 1))}; }, false},
      {"a head without end", [](uint32_t) { return scripted_reply{.bytes = std::string(5000, 'h')}; }, false},
  };
  for (const hostile_reply& each : replies) {
    SCOPED_TRACE(each.name);
    scripted_server server{[&](const scripted_request& request) {
      const uint32_t sequence = sequence_of(request);
      return sequence == 2 ? scripted_reply{.bytes = http(reply_to(sequence, "next"))} : each.reply(sequence);
    }};
    outcome first;
    outcome second;
    commit_two(server.port(), first, second);
    ASSERT_TRUE(heard(first));
    ASSERT_TRUE(heard(second));
    EXPECT_EQ(first.code == SUCCESS, each.answered);
    if (each.answered) {
      EXPECT_EQ(first.reply.substr(13), "answer");
    }
    EXPECT_EQ(second.code, SUCCESS);
    EXPECT_EQ(second.reply.substr(13), "next");
    EXPECT_TRUE(loop.run_until([] { return hub_device_is_idle(KIND); }));  // and the connection is closed
    EXPECT_EQ(first.calls + second.calls, 2);
  }
}

TEST_F(HubDevice, FourFailedConnectionsGiveTheOwnerOneFailure) {
  serve_at(closed_port());
  outcome owner;
  commit(1, owner);
  EXPECT_TRUE(loop.run_until([&] {
    advance_clock(HUB_RETRY_DELAY);
    return owner.code.has_value();
  }));
  EXPECT_EQ(owner.code, FAILURE);
  EXPECT_EQ(owner.calls, 1);
}

// Our requests ask the server to close after its reply; whether it does, says so or not, costs no try.
TEST_F(HubDevice, SendsTheNextCommandOnTheConnectionOfTheLastReply) {
  struct server_habit {
    const char* name;
    bool says_close;
    bool closes;
  };
  const std::vector<server_habit> habits{
      {"keeps the connection", false, false},
      {"closes after each reply", false, true},
      {"says it closes, and does", true, true},
  };
  for (const server_habit& habit : habits) {
    SCOPED_TRACE(habit.name);
    scripted_server server{[&](const scripted_request& request) {
      std::string reply = http(reply_to(sequence_of(request)));
      if (habit.says_close) reply.insert(reply.find("\r\n") + 2, "Connection: close\r\n");
      return scripted_reply{.bytes = std::move(reply), .then_close = habit.closes};
    }};
    outcome first;
    outcome second;
    commit_two(server.port(), first, second);
    bool paused = false;
    ASSERT_TRUE(loop.run_until([&] {
      paused = paused || hub_device_is_pausing(KIND);
      return second.code.has_value() || paused;
    }));
    EXPECT_FALSE(paused);
    EXPECT_EQ(first.code, SUCCESS);
    EXPECT_EQ(second.code, SUCCESS);
    const std::vector<scripted_request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].connection == requests[0].connection, !habit.closes);
    EXPECT_TRUE(loop.run_until([] { return hub_device_is_idle(KIND); }));  // closed once nothing waits
  }
}

TEST_F(HubDevice, TriesAgainAReplyTooLargeToTake) {
  struct too_large {
    hub_server_kind kind;
    std::string reply;
    result failure;  // what the owner hears at last
  };
  const std::vector<too_large> replies{
      // Announces 1 MiB behind its prefix.
      {hub_server_kind::PEER_HUB, http(reply_to(1).substr(0, 8) + std::string{"\0\0\x10\0", 4}), FAILURE},
      {hub_server_kind::CDN_MANAGER, "HTTP/1.1 200 OK\r\n\r\n<html>" + std::string(2000, ' '),
       HUB_COMMAND_FAILED},
  };
  for (const auto& [kind, reply, failure] : replies) {
    SCOPED_TRACE(static_cast<uint32_t>(kind));
    scripted_server server{
        [bytes = reply](const scripted_request&) { return scripted_reply{.bytes = bytes}; }};
    outcome owner;
    commit_plain(kind, server.port(), owner);
    ASSERT_TRUE(heard_after_pauses(owner, kind));
    EXPECT_EQ(owner.code, failure);
    EXPECT_EQ(owner.calls, 1);
    EXPECT_EQ(server.requests().size(), 1 + DEFAULT_HUB_MAX_RETRY);
  }
}

TEST_F(HubDevice, CutsShortTheSilenceOfTheQueryServersAlone) {
  scripted_server silent{[](const scripted_request&) { return scripted_reply{}; }};
  const std::vector<std::pair<hub_server_kind, bool>> kinds{
      {hub_server_kind::SERVER_HUB, true},  {hub_server_kind::PEER_HUB, true},
      {hub_server_kind::PARTNER_CDN, true}, {hub_server_kind::TRACKER, true},
      {hub_server_kind::VIP_HUB, true},     {hub_server_kind::BT_HUB, false},
      {hub_server_kind::EMULE_HUB, false},  {hub_server_kind::CDN_MANAGER, false},
  };
  std::vector<outcome> owners(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) commit_plain(kinds[i].first, silent.port(), owners[i]);
  ASSERT_TRUE(loop.run_until([&] { return silent.requests().size() == kinds.size(); }));
  loop.run([&] {
    advance_clock(std::chrono::seconds{HUB_STALL_SECONDS});
    hub_devices_check_stalls();
    for (const auto& [kind, watched] : kinds) {
      EXPECT_EQ(hub_device_is_pausing(kind), watched) << "kind " << static_cast<uint32_t>(kind);
    }
  });
}

TEST_F(HubDevice, TriesAgainACommandThatWaitedTooLong) {
  scripted_server server{[](const scripted_request& request) {
    if (request.index == 0) return scripted_reply{};  // silent
    return scripted_reply{.bytes = http(reply_to(sequence_of(request)))};
  }};
  serve_at(server.port());
  outcome owner;
  commit(1, owner);
  EXPECT_TRUE(loop.run_until([&] { return server.requests().size() == 1; }));
  loop.run([] {
    advance_clock(std::chrono::seconds{HUB_STALL_SECONDS});
    hub_devices_check_stalls();
  });
  EXPECT_TRUE(loop.run_until([&] {
    if (server.requests().size() == 1) advance_clock(HUB_RETRY_DELAY);
    return server.requests().size() == 2;
  }));
  EXPECT_TRUE(heard(owner));
  EXPECT_EQ(owner.code, SUCCESS);
  EXPECT_EQ(server.requests().size(), 2U);
}

}  // namespace
}  // namespace dravex::test
