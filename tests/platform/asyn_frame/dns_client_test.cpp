#include "platform/asyn_frame/dns_client.h"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::loopback_address;

std::string server_text(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A client that asks only the given servers, and whose resolver file never changes.
struct client_fixture {
  explicit client_fixture(std::array<std::string, 2> servers) {
    test::write_file(directory / "resolv.conf", "nameserver 127.0.0.1\n");
    EXPECT_EQ(dns_parser_init(client, {.fallback_servers = std::move(servers),
                                       .resolver_file = directory / "resolv.conf"}),
              SUCCESS);
  }
  ~client_fixture() { dns_parser_uninit(client); }

  // Drives the client until it answers, or gives up after `limit`.
  std::optional<dns_entry> answer(uint64_t& owner,
                                  std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    std::optional<dns_entry> outcome;
    (void)test::wait_until(
        [&] {
          bool more = true;
          dns_entry entry;
          EXPECT_EQ(dns_parser_get(client, more, owner, entry), SUCCESS);
          if (!more) outcome = entry;
          return !more;
        },
        limit);
    return outcome;
  }

  test::temp_dir directory;
  dns_parser client;
};

class dnsmasq {
 public:
  dnsmasq() : port_{test::free_port()}, process_{arguments(port_)} {}

  [[nodiscard]] uint16_t port() const { return port_; }

  // dnsmasq has no TCP port to probe until it serves, so ask it.
  [[nodiscard]] bool wait_until_serving() {
    client_fixture probe{{server_text(port_), ""}};
    return test::wait_until([&] {
      bool pending = false;
      dns_entry entry;
      if (dns_parser_query(probe.client, "files.example.test", 0, pending, entry) != SUCCESS) return false;
      uint64_t owner = 0;
      const auto answer = probe.answer(owner, std::chrono::milliseconds{200});
      while (dns_parser_query_cancel(probe.client, 0) == SUCCESS) {
      }
      return answer && !answer->addresses.empty();
    });
  }

 private:
  static std::vector<std::string> arguments(uint16_t port) {
    std::vector<std::string> arguments{test::find_program("dnsmasq"),
                                       "--keep-in-foreground",
                                       "--conf-file=/dev/null",
                                       "--no-resolv",
                                       "--no-hosts",
                                       "--bind-interfaces",
                                       "--listen-address=127.0.0.1",
                                       "--port=" + std::to_string(port),
                                       "--pid-file=",
                                       "--local-ttl=600",  // its own names otherwise live 0 s
                                       "--host-record=files.example.test,10.1.2.3",
                                       "--cname=www.example.test,files.example.test"};
    // Run as root, it would hand its rights to a user that may not exist here.
    if (getuid() == 0) arguments.emplace_back("--user=root");
    return arguments;
  }

  uint16_t port_;
  test::child_process process_;
};

TEST(DnsClient, ResolvesAgainstARealServerAndThenFromItsCache) {
  dnsmasq server;
  ASSERT_TRUE(server.wait_until_serving());
  client_fixture fixture{{server_text(server.port()), ""}};
  dns_parser& client = fixture.client;

  bool pending = false;
  dns_entry entry;
  for (uint64_t owner : {7, 8}) {
    ASSERT_EQ(dns_parser_query(client, owner == 7 ? "files.example.test" : "www.example.test", owner, pending,
                               entry),
              SUCCESS);
    EXPECT_TRUE(pending);
  }
  EXPECT_EQ(dns_parser_request_count(client), 2U);
  std::map<uint64_t, dns_entry> answers;
  for (int i = 0; i < 2; ++i) {
    uint64_t owner = 0;
    const auto answer = fixture.answer(owner);
    ASSERT_TRUE(answer);
    answers[owner] = *answer;
  }
  EXPECT_TRUE(dns_parser_is_finished(client));
  EXPECT_EQ(answers[7].addresses, std::vector{ka_inet_addr("10.1.2.3")});
  EXPECT_EQ(answers[7].error, SUCCESS);
  EXPECT_EQ(answers[7].ttl_ms, 600'000U);
  // The alias and its target come back together; only the address counts.
  EXPECT_EQ(answers[8].addresses, std::vector{ka_inet_addr("10.1.2.3")});

  ASSERT_EQ(dns_parser_query(client, "files.example.test", 1, pending, entry), SUCCESS);
  EXPECT_FALSE(pending);
  EXPECT_EQ(entry.addresses, std::vector{ka_inet_addr("10.1.2.3")});
}

TEST(DnsClient, AnswersAddressesAndBadNamesWithoutAsking) {
  client_fixture fixture{{"", ""}};
  bool pending = true;
  dns_entry entry;
  ASSERT_EQ(dns_parser_query(fixture.client, "10.0.0.9", 1, pending, entry), SUCCESS);
  EXPECT_FALSE(pending);
  EXPECT_EQ(entry.addresses, std::vector{ka_inet_addr("10.0.0.9")});
  for (const std::string& name : {std::string(128, 'a'), std::string{"a/b.com"}, std::string{}}) {
    ASSERT_EQ(dns_parser_query(fixture.client, name, 1, pending, entry), SUCCESS);
    EXPECT_FALSE(pending);
    EXPECT_EQ(entry.error, DNS_INVALID_ADDR);
  }
  ASSERT_EQ(dns_parser_query(fixture.client, "a.example.test", 1, pending, entry), SUCCESS);
  EXPECT_FALSE(pending);
  EXPECT_EQ(entry.error, DNS_NO_SERVER);
}

// A name server that the test plays by hand.
class scripted_name_server {
 public:
  scripted_name_server() : port_{test::free_port()} {
    EXPECT_EQ(ka_create_socket(socket_type::DATAGRAM, socket_), SUCCESS);
    EXPECT_EQ(ka_socket_bind(socket_.get(), loopback_address(port_)), SUCCESS);
  }

  [[nodiscard]] uint16_t port() const { return port_; }

  // The id and the question of the next query.
  [[nodiscard]] std::optional<std::pair<uint16_t, std::vector<uint8_t>>> next_query() {
    std::array<uint8_t, 1024> datagram{};
    size_t size = 0;
    if (!test::wait_until([&] { return ka_recvfrom(socket_.get(), datagram, client_, size) == SUCCESS; })) {
      return std::nullopt;
    }
    byte_reader in{std::span{datagram}.first(size)};
    const uint16_t id = in.be16();
    in.skip(10);
    const auto question = in.bytes(in.remaining());
    return std::pair{id, std::vector<uint8_t>{question.begin(), question.end()}};
  }

  void reply(std::span<const uint8_t> datagram, const socket_handle& from) const {
    size_t done = 0;
    EXPECT_EQ(ka_sendto(from.get(), datagram, client_, done), SUCCESS);
  }
  void reply(std::span<const uint8_t> datagram) const { reply(datagram, socket_); }

 private:
  uint16_t port_;
  socket_handle socket_;
  ka_sockaddr client_;
};

std::vector<uint8_t> answer_of(uint16_t id, std::span<const uint8_t> question, uint32_t address) {
  byte_writer out;
  out.be16(id).be16(0x8180).be16(1).be16(1).be16(0).be16(0).bytes(question);
  out.be16(0xC00C).be16(1).be16(1).be32(300).be16(4).be32(ka_ntohl(address));
  return out.take();
}

TEST(DnsClient, IgnoresAnswersFromStrangersCutShortOrForAnotherQuery) {
  scripted_name_server server;
  client_fixture fixture{{server_text(server.port()), ""}};
  bool pending = false;
  dns_entry entry;
  ASSERT_EQ(dns_parser_query(fixture.client, "files.example.test", 5, pending, entry), SUCCESS);
  const auto query = server.next_query();
  ASSERT_TRUE(query);
  const auto& [id, question] = *query;
  const auto good = answer_of(id, question, ka_inet_addr("10.9.9.9"));

  socket_handle stranger;
  ASSERT_EQ(ka_create_socket(socket_type::DATAGRAM, stranger), SUCCESS);
  server.reply(answer_of(id, question, ka_inet_addr("6.6.6.6")), stranger);
  for (size_t cut : {good.size() - 1, good.size() - 5, size_t{20}, size_t{12}}) {
    server.reply(std::span{good}.first(cut));
  }
  server.reply(answer_of(static_cast<uint16_t>(id + 1), question, ka_inet_addr("6.6.6.6")));
  std::vector<uint8_t> looping{good};
  looping[12] = 0x40;  // a label kind that does not exist
  server.reply(looping);

  uint64_t owner = 0;
  EXPECT_FALSE(fixture.answer(owner, std::chrono::milliseconds{300}));
  EXPECT_EQ(dns_parser_request_count(fixture.client), 1U);

  server.reply(good);
  const auto answer = fixture.answer(owner);
  ASSERT_TRUE(answer);
  EXPECT_EQ(owner, 5U);
  EXPECT_EQ(answer->addresses, std::vector{ka_inet_addr("10.9.9.9")});
  EXPECT_EQ(answer->ttl_ms, 300'000U);
}

TEST(DnsClient, AsksEachServerOnceAndThenRemembersTheFailure) {
  scripted_name_server silent;
  scripted_name_server knows_nothing;
  client_fixture fixture{{server_text(silent.port()), server_text(knows_nothing.port())}};
  bool pending = false;
  dns_entry entry;
  ASSERT_EQ(dns_parser_query(fixture.client, "gone.example.test", 3, pending, entry), SUCCESS);
  ASSERT_TRUE(silent.next_query());
  advance_clock(DNS_QUERY_TIMEOUT);

  uint64_t owner = 0;
  bool more = false;
  ASSERT_EQ(dns_parser_get(fixture.client, more, owner, entry), SUCCESS);
  EXPECT_TRUE(more);
  const auto query = knows_nothing.next_query();
  ASSERT_TRUE(query);
  ASSERT_EQ(dns_parser_request_record_const(fixture.client, 0)->server, 1U);

  // An answer that names only an alias has no address, and no server is left to ask.
  byte_writer alias;
  alias.be16(query->first).be16(0x8180).be16(1).be16(1).be16(0).be16(0).bytes(query->second);
  alias.be16(0xC00C).be16(5).be16(1).be32(300).be16(2).be16(0xC00C);
  knows_nothing.reply(alias.written());
  const auto answer = fixture.answer(owner);
  ASSERT_TRUE(answer);
  EXPECT_EQ(owner, 3U);
  EXPECT_EQ(answer->error, DNS_INVALID_ADDR);
  EXPECT_TRUE(dns_parser_is_finished(fixture.client));

  ASSERT_EQ(dns_parser_query(fixture.client, "gone.example.test", 3, pending, entry), SUCCESS);
  EXPECT_FALSE(pending);
  EXPECT_EQ(entry.error, DNS_INVALID_ADDR);
  EXPECT_TRUE(entry.addresses.empty());
}

TEST(DnsClient, SkipsAServerThatFailedThreeNamesUntilAllHave) {
  scripted_name_server first;
  scripted_name_server second;
  client_fixture fixture{{server_text(first.port()), server_text(second.port())}};
  bool pending = false;
  dns_entry entry;
  uint64_t owner = 0;
  bool more = false;
  const auto time_out_at = [&](scripted_name_server& server, const std::string& name) {
    ASSERT_TRUE(server.next_query()) << name;
    advance_clock(DNS_QUERY_TIMEOUT);
    ASSERT_EQ(dns_parser_get(fixture.client, more, owner, entry), SUCCESS);
  };
  for (const std::string name : {"a.test", "b.test", "c.test"}) {
    ASSERT_EQ(dns_parser_query(fixture.client, name, 0, pending, entry), SUCCESS);
    time_out_at(first, name);
    time_out_at(second, name);
    EXPECT_FALSE(more);
  }
  EXPECT_TRUE(dns_parser_is_finished(fixture.client));
  // Both have three complaints now: they are forgiven, and the first is asked again.
  ASSERT_EQ(dns_parser_query(fixture.client, "d.test", 0, pending, entry), SUCCESS);
  EXPECT_TRUE(pending);
  EXPECT_TRUE(first.next_query());
}

TEST(DnsClient, WritesQueriesLabelByLabel) {
  const auto packet = package_dns_request_package(0x1234, "www.a.com");
  ASSERT_TRUE(packet);
  const std::vector<uint8_t> expected{0x12, 0x34, 1, 0,   0, 1,   0,   0,   0, 0, 0, 0, 3, 'w',
                                      'w',  'w',  1, 'a', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1};
  EXPECT_EQ(*packet, expected);
  EXPECT_FALSE(package_dns_request_package(1, "a..com"));
  EXPECT_FALSE(package_dns_request_package(1, std::string(64, 'a') + ".com"));
  EXPECT_TRUE(package_dns_request_package(1, std::string(63, 'a') + ".com."));
}

}  // namespace
}  // namespace dravex
