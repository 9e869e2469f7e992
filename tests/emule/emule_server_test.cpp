// The index-server client against a server written in Node from the protocol's tables: login, the id it
// earns, sources, the obfuscated link, and servers that send what no server should.

#include "emule/emule_server.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emule/emule_module.h"
#include "emule/emule_server_list.h"
#include "emule/emule_server_packets.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/running_loop.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

constexpr uint32_t ASSIGNED_ID = 0x0A0B0C0D;
const md4_digest FILE_HASH{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                           0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// One call of the source_found event, with its arguments in their order. The server fields matter
// for a source with a low id, which can be reached only through its server.
struct found_source {
  md4_digest file;
  uint32_t client_id;
  uint16_t port;
  uint32_t server_ip;
  uint16_t server_port;
};

// What the client's events reported, in the order of the calls. Tests read it on the loop's
// thread, where it is written.
struct heard {
  std::vector<uint32_t> ids;
  std::vector<found_source> sources;
};

// Our packets as one TCP stream to a server's port, in a capture file that a dissector can read.
void write_capture(const std::string& path, const std::vector<std::vector<uint8_t>>& packets) {
  // This link type means that each record begins with an IP header, so no Ethernet header has to
  // be made up.
  constexpr uint32_t RAW_IPV4 = 101;
  byte_writer file;
  // The pcap file header: magic number, version 2.4, time zone, time accuracy, the longest record
  // and the link type. It is written in little-endian order, which a reader detects from the magic
  // number.
  file.le32(0xA1B2C3D4).le16(2).le16(4).le32(0).le32(0).le32(65535).le32(RAW_IPV4);
  uint32_t sequence = 1;
  for (const std::vector<uint8_t>& packet : packets) {
    byte_writer frame;
    // An IPv4 header of five words: 40 bytes of headers plus the packet as total length, a time to
    // live of 64, protocol 6 for TCP and a checksum left at 0.
    frame.u8(0x45).u8(0).be16(static_cast<uint16_t>(40 + packet.size())).be16(1).be16(0).u8(64).u8(6).be16(0);
    frame.bytes(std::vector<uint8_t>{127, 0, 0, 1}).bytes(std::vector<uint8_t>{127, 0, 0, 2});
    // A TCP header from port 40000 to 4661, five words long, with the flags PSH and ACK.
    frame.be16(40000).be16(4661).be32(sequence).be32(1).u8(5 << 4).u8(0x18).be16(65535).be16(0).be16(0);
    frame.bytes(packet);
    // The next segment starts where this one ended. With a fixed number, the dissector would take
    // the later packets for repeats of the first.
    sequence += static_cast<uint32_t>(packet.size());
    // Each record begins with a time stamp in two words, then the bytes captured and the bytes
    // sent, which are equal because nothing is cut off.
    file.le32(0).le32(0).le32(static_cast<uint32_t>(frame.size())).le32(static_cast<uint32_t>(frame.size()));
    file.bytes(frame.written());
  }
  write_file(path, text_of(file.written()));
}

class EmuleServerClient : public ::testing::Test {
 protected:
  // Both modules come up and go down with the loop. The socket proxy starts first and ends last,
  // since the server's link runs over it, and the client is stopped before either goes. The events
  // are cleared as well because they hold a pointer to this fixture.
  EmuleServerClient()
      : loop_{{.with_reactors = true,
               .init =
                   [] {
                     DRAVEX_TRY(init_socket_proxy_module());
                     return emule_init_local_peer();
                   },
               .uninit =
                   [] {
                     emule_server_stop();
                     emule_server_set_events({});
                     emule_server_set_obfuscation(false);
                     emule_get_settings().designated_server.reset();
                     emule_uninit_local_peer();
                     uninit_socket_proxy_module();
                   }}} {
    loop_.run([this] {
      emule_server_stop();
      emule_server_set_events({.client_id_changed = [this](uint32_t id) { heard_.ids.push_back(id); },
                               .source_found =
                                   [this](const md4_digest& file, uint32_t id, uint16_t port,
                                          uint32_t server_ip, uint16_t server_port) {
                                     heard_.sources.push_back({file, id, port, server_ip, server_port});
                                   },
                               .send_udp = nullptr});
    });
  }

  // Starts the Node server and the client, with that server as the only one listed.
  void start(const std::string& scenario, int padding = 0) {
    // A failed ASSERT in launch returns from launch alone, so start has to look for the failure
    // itself before it goes on to connect.
    launch(scenario, padding);
    if (HasFatalFailure()) return;
    loop_.run([&] {
      ASSERT_EQ(emule_server_start(), SUCCESS);
      // Addresses are kept in network byte order and ports in host order, hence ka_htonl on one
      // and not on the other.
      ASSERT_EQ(emule_server_add({.ip = ka_htonl(0x7F000001), .port = port_}), SUCCESS);
      ASSERT_EQ(emule_try_connect_server(), SUCCESS);
    });
  }

  // Starts the Node server on a free port and returns once its log says that it listens. A client
  // that connected earlier could be refused and would then sit out its retry wait.
  void launch(const std::string& scenario, int padding = 0) {
    port_ = free_port();
    server_.emplace(
        std::vector<std::string>{find_program("node"), std::string{NODE_PEERS} + "/emule_server.js",
                                 std::to_string(port_), scenario, std::to_string(padding)},
        process_options{.output_path = log_path()});
    ASSERT_TRUE(wait_until([&] { return count("listening") == 1; }));
  }

  // One for each server started, so that a later one's log never shows an earlier one's lines.
  [[nodiscard]] std::string log_path() const { return dir_ / ("server-" + std::to_string(port_) + ".log"); }

  // Counts the log lines of one kind of event. The closing quote is part of the marker, so an
  // event whose name merely begins alike is not counted.
  [[nodiscard]] size_t count(const std::string& event) const {
    const std::string log = read_file(log_path());
    const std::string marker = "\"event\":\"" + event + "\"";
    size_t found = 0;
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) ++found;
    return found;
  }

  [[nodiscard]] bool logged(const std::string& text) const {
    return read_file(log_path()).find(text) != std::string::npos;
  }

  void expect_login_and_sources(const std::string& flags, bool obfuscated) {
    ASSERT_TRUE(loop_.run_until([&] { return emule_server_is_logged_in(); }));
    loop_.run([&] {
      // Exactly one id is expected, so heard_ must be empty when the login starts.
      EXPECT_EQ(heard_.ids, std::vector<uint32_t>{ASSIGNED_ID});
      EXPECT_EQ(emule_get_local_peer().client_id, ASSIGNED_ID);
      EXPECT_TRUE(emule_is_local_server(ka_htonl(0x7F000001), port_));
      // Five billion does not fit in 32 bits, so the query has to use the 64-bit size field, and
      // the server logs the size that it read.
      ASSERT_EQ(emule_server_query_source(FILE_HASH, 5'000'000'000), SUCCESS);
    });
    EXPECT_TRUE(logged("\"flags\":" + flags));
    EXPECT_TRUE(logged("\"tags\":4"));
    ASSERT_TRUE(loop_.run_until([&] { return heard_.sources.size() == 2; }));
    EXPECT_TRUE(logged(std::string{"\"size\":5000000000,\"obfuscated\":"} + (obfuscated ? "true" : "false")));
    loop_.run([&] {
      EXPECT_EQ(heard_.sources[0].file, FILE_HASH);
      EXPECT_EQ(heard_.sources[0].client_id, 0x04030201U);
      EXPECT_EQ(heard_.sources[0].port, 4662);
      // The second source has a low id and so brings the address and port of the server that can
      // call it back.
      EXPECT_EQ(heard_.sources[1].client_id, 0x123U);
      EXPECT_EQ(heard_.sources[1].server_ip, ka_htonl(0x7F000001));
      EXPECT_EQ(heard_.sources[1].server_port, port_);
    });
  }

  temp_dir dir_;
  heard heard_;  // written on the loop's thread: it goes only after the loop has stopped
  running_loop loop_;
  uint16_t port_ = 0;
  // Declared last and so destroyed first, while the loop still runs.
  std::optional<child_process> server_;
};

TEST_F(EmuleServerClient, LogsInEarnsAnIdAndFindsSources) {
  start("plain");
  expect_login_and_sources("281", false);  // 0x119
  // The log shows the id in decimal: 0x42 is 66.
  loop_.run([] { ASSERT_EQ(emule_server_request_callback(0x42), SUCCESS); });
  EXPECT_TRUE(wait_until([&] { return logged("\"event\":\"callback\",\"id\":66"); }));
}

TEST_F(EmuleServerClient, ObfuscatesTheLinkWhateverPaddingTheServerAnnounces) {
  // Runs the largest padding that a byte can announce, then none, each against a server of its
  // own.
  for (const int padding : {255, 0}) {
    SCOPED_TRACE(padding);
    // The settings and heard_ are changed on the loop's thread. Without the reset, the second
    // round would find the id of the first still in the list and fail the check for exactly one.
    loop_.run([this] {
      emule_server_stop();
      emule_server_set_obfuscation(true);
      heard_ = {};
    });
    start("obfuscated", padding);
    expect_login_and_sources("3865", true);  // 0xF19
    EXPECT_TRUE(logged("\"plain\":false"));
    EXPECT_TRUE(logged("\"event\":\"answer\",\"magic\":true"));
    loop_.run([] { emule_server_stop(); });
    server_.reset();
  }
}

TEST_F(EmuleServerClient, LeavesAServerThatAnnouncesAnOversizedPacketAndWaitsBeforeTryingAgain) {
  start("oversize");
  // The server sees the link close, which shows that the client left without waiting for the
  // announced bytes.
  ASSERT_TRUE(wait_until([&] { return count("closed") == 1; }));
  // Closed: nothing may be sent on the dead link any more.
  ASSERT_TRUE(loop_.run_until([&] { return !emule_is_local_server(ka_htonl(0x7F000001), port_); }));
  loop_.run([] { EXPECT_FALSE(emule_server_is_logged_in()); });
  // With no login the callback fails at once with FAILURE. A client that counts as logged in but
  // has no connection gets SOCKET_CLOSED instead.
  loop_.run([] { EXPECT_EQ(emule_server_request_callback(0x42), FAILURE); });
  EXPECT_EQ(count("login"), 1U);
  // Moves the test's clock past the wait instead of sleeping. One login was counted just before,
  // so the second one comes from the wait running out.
  advance_clock(SERVER_RETRY_WAIT);
  EXPECT_TRUE(wait_until([&] { return count("login") == 2; }));
}

TEST_F(EmuleServerClient, HearsUdpSourcesOnlyFromTheServersItAsked) {
  loop_.run([&] {
    ASSERT_EQ(emule_server_add({.ip = ka_htonl(0x7F000001), .port = 4661}), SUCCESS);
    // The list holds one server per address: another port on the same address is still a
    // duplicate.
    EXPECT_EQ(emule_server_add({.ip = ka_htonl(0x7F000001), .port = 4999}), MAP_DUPLICATE_KEY);
    byte_writer answer;
    // The opcode, the file hash, a count of one, then the client id and port of the source.
    answer.u8(0x9B).bytes(FILE_HASH).u8(1).le32(0x05060708).le16(4662);
    const struct {
      uint32_t address;
      uint16_t port;
      size_t heard;
    } senders[] = {{0x7F000002, 4665, 0}, {0x7F000001, 9999, 0}, {0x7F000001, 4665, 1}};
    for (const auto& [address, port, expected] : senders) {
      // An answer from a stranger is dropped without an error, so the result is the same for all
      // three senders and only the sources heard tell them apart.
      ASSERT_EQ(
          emule_server_recv_udp_cmd(answer.written(), {.port = ka_htons(port), .address = ka_htonl(address)}),
          SUCCESS);
      EXPECT_EQ(heard_.sources.size(), expected);
    }
    // The id is a full address, so the source needs no server and its server port is 0.
    EXPECT_EQ(heard_.sources.at(0).server_port, 0);
  });
}

// Only the status, the id and the sources are taken from a server; whatever else it sends, however short,
// neither leads anywhere nor ends the link. A server's request that we call a peer back is among them.
TEST_F(EmuleServerClient, IgnoresEveryOtherPacketOfTheServer) {
  constexpr uint8_t CALLBACK_REQUESTED = 0x35;
  constexpr uint8_t SERVER_MESSAGE = 0x38;
  constexpr uint8_t SERVER_LIST = 0x32;
  loop_.run([] {
    for (const uint8_t opcode : {CALLBACK_REQUESTED, SERVER_MESSAGE, SERVER_LIST}) {
      SCOPED_TRACE(opcode);
      EXPECT_EQ(emule_server_recv_cmd(opcode, std::vector<uint8_t>{0x7F}), SUCCESS);
      // Six bytes are as long as an address and a port, so the callback request is also tried with
      // a body of full size, not just with one cut short.
      EXPECT_EQ(emule_server_recv_cmd(opcode, std::vector<uint8_t>(6, 0x7F)), SUCCESS);
    }
  });
}

// A logged-in client whose connection refuses the query answers that refusal, and asks no server over UDP
// for what its own server was not asked.
TEST_F(EmuleServerClient, AnswersAQueryThatItsConnectionRefused) {
  loop_.run([] {
    size_t datagrams = 0;
    // Replaces the fixture's events with one that counts datagrams. It refers to a local variable,
    // which is why the events are cleared before the lambda ends.
    emule_server_set_events({.send_udp = [&datagrams](const std::vector<uint8_t>&, ka_sockaddr) {
      ++datagrams;
      return SUCCESS;
    }});
    ASSERT_EQ(emule_server_add({.ip = ka_htonl(0x7F000001), .port = 4661}), SUCCESS);
    // Without a login the query goes by UDP to the listed server, which makes the one datagram.
    EXPECT_EQ(emule_server_query_source(FILE_HASH, 1000), SUCCESS);
    EXPECT_EQ(datagrams, 1U);
    // Logged in by an id that came with no connection.
    ASSERT_EQ(emule_server_recv_cmd(0x40, byte_writer{}.le32(ASSIGNED_ID).written()), SUCCESS);
    ASSERT_TRUE(emule_server_is_logged_in());
    // The count of datagrams stays at 1 below: once logged in, a refused query is reported and not
    // sent by UDP instead.
    EXPECT_EQ(emule_server_query_source(FILE_HASH, 1000), SOCKET_CLOSED);
    EXPECT_EQ(emule_server_request_callback(0x42), SOCKET_CLOSED);
    EXPECT_EQ(datagrams, 1U);
    emule_server_set_events({});
  });
}

TEST(EmuleServerPackets, AnnounceFilesFromTheLargeSizeOnWithSixtyFourBits) {
  const struct {
    uint64_t size;
    size_t tcp;
    size_t udp_extended;
  } cases[] = {{4290047999, 26, 22}, {4290048000, 34, 30}};
  for (const auto& [size, tcp, udp_extended] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(emule_build_get_sources(FILE_HASH, size, false).size(), tcp);
    EXPECT_EQ(emule_build_udp_get_sources(FILE_HASH, size, true).size(), udp_extended);
    EXPECT_EQ(emule_build_udp_get_sources(FILE_HASH, size, false).size(), 18U);
  }
  EXPECT_EQ(emule_build_callback_request(7).size(), 10U);
}

TEST(EmuleServerPackets, ReadHeadersAndBodiesOnlyAsFarAsTheyGo) {
  // The bytes 00 80 0C 00 are 819,200 in little-endian order, the longest length taken; one more
  // is refused. 0xD4 is a known protocol here, since its header fails for its length and not for
  // its protocol. Two bytes are too few for a header.
  const struct {
    std::vector<uint8_t> header;
    result expected;
  } headers[] = {{{0xE3, 0x00, 0x80, 0x0C, 0x00}, SUCCESS},  // 819200
                 {{0xC5, 0x01, 0x80, 0x0C, 0x00}, EMULE_ERR_PACKET_TOO_LONG},
                 {{0xD4, 0xFF, 0xFF, 0xFF, 0xFF}, EMULE_ERR_PACKET_TOO_LONG},
                 {{0x00, 0x01, 0x00, 0x00, 0x00}, EMULE_ERR_BAD_PROTOCOL},
                 {{0xE3, 0x01}, BUFFER_OVERFLOW}};
  for (const auto& [header, expected] : headers) {
    uint32_t length = 0;
    EXPECT_EQ(emule_read_server_header(header, length), expected);
  }

  server_id_change change;
  // The id alone is a complete answer, and has_tcp_flags tells that the flags were left out. In
  // the longer form the flags are the second word and last_word is the fourth.
  ASSERT_EQ(emule_read_id_change(std::vector<uint8_t>{1, 0, 0, 0}, change), SUCCESS);
  EXPECT_EQ(change.client_id, 1U);
  EXPECT_FALSE(change.has_tcp_flags);
  ASSERT_EQ(
      emule_read_id_change(std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, change),
      SUCCESS);
  EXPECT_EQ(change.tcp_flags, 2U);
  EXPECT_EQ(change.last_word, 4U);
  EXPECT_EQ(emule_read_id_change(std::vector<uint8_t>{1, 0}, change), BUFFER_OVERFLOW);

  byte_writer obfuscated;
  // Entries differ in length: an options byte of 0x80 is followed by a user hash of 16 bytes, an
  // options byte of 0 by nothing. Client id 10 in the second entry shows that the hash of the
  // first was stepped over.
  obfuscated.bytes(FILE_HASH).u8(2).le32(9).le16(1).u8(0x80).zeros(16).le32(10).le16(2).u8(0);
  server_sources found;
  ASSERT_EQ(emule_read_found_sources(obfuscated.written(), true, found), SUCCESS);
  ASSERT_EQ(found.sources.size(), 2U);
  EXPECT_EQ(found.sources[1].client_id, 10U);
  // The same count with one entry short.
  EXPECT_EQ(emule_read_found_sources(obfuscated.written().first(obfuscated.size() - 1), true, found),
            BUFFER_OVERFLOW);
}

TEST(EmuleServerPackets, DissectAsTheProtocolsOwnPackets) {
  temp_dir dir;
  emule_local_peer peer;
  peer.tcp_port = 4662;
  // Two tags are set here and the dissector is to count four, so the login adds two of its own.
  ASSERT_EQ(peer.tags.add(emule_create_str_tag("\x01", "nick")), SUCCESS);
  ASSERT_EQ(peer.tags.add(emule_create_u32_tag("\x11", 60)), SUCCESS);
  write_capture(
      dir / "client.pcap",
      {emule_build_login(peer, false), emule_build_get_sources(FILE_HASH, 1000, false),
       emule_build_get_sources(FILE_HASH, 5'000'000'000, false), emule_build_callback_request(0x42)});
  // The -d option ties port 4661 to the eDonkey dissector and -V prints every field, which gives
  // the loop below its lines to find.
  const command_outcome dissected =
      run_command({find_program("tshark"), "-r", dir / "client.pcap", "-d", "tcp.port==4661,edonkey", "-V"});
  ASSERT_EQ(dissected.exit_code, 0) << dissected.output;
  // The client id is printed as an address, lowest byte first, so 0x42 appears as 66.0.0.0.
  for (const std::string_view line :
       {"Message Type: Hello (0x01)", "Port: 4662", "Meta Tag List Size: 4",
        "Message Type: Get Sources (0x19)", "File Hash: 102132435465768798a9bacbdcedfe0f", "File size: 1000",
        "Large file size: 5000000000", "Message Type: Client Callback Request (0x1c)",
        "Client ID: 66.0.0.0"}) {
    EXPECT_NE(dissected.output.find(line), std::string::npos) << line;
  }
  // The dissector writes this word when a packet ends before its fields do, so a length that is
  // too small fails here even if all the lines above were found.
  EXPECT_EQ(dissected.output.find("Malformed"), std::string::npos) << dissected.output;
}

TEST_F(EmuleServerClient, WritesTheServerListOverWhatTheFileHeld) {
  // Longer than the list to be saved, so that what happens to the rest of the file can be seen.
  write_file(dir_ / "server.met", std::string(64, 'x'));
  loop_.run([&] {
    ASSERT_EQ(emule_server_add({.ip = ka_htonl(0x01020304), .port = 4661}), SUCCESS);
    ASSERT_EQ(emule_server_save_impl(dir_.path()), SUCCESS);
  });
  const std::string content = read_file(dir_ / "server.met");
  ASSERT_EQ(content.size(), 64U);
  // Version, a count of one in four bytes, the address in network order, and the port: 0x35 0x12
  // is 0x1235, or 4661. Four bytes for the number of tags bring the entry's end to 15.
  EXPECT_EQ(content.substr(0, 5), std::string("\x0E\x01\x00\x00\x00", 5));
  EXPECT_EQ(content.substr(5, 6), std::string("\x01\x02\x03\x04\x35\x12", 6));
  // The save writes over the beginning and does not shorten the file, so a reader has to go by the
  // count and not by the file size.
  EXPECT_EQ(content.substr(15), std::string(49, 'x'));
}

TEST_F(EmuleServerClient, StartsWithTheServersOfItsListFileOrWithTheOneDesignated) {
  launch("plain");
  // As a save leaves it over an older, longer list, whose tail is never read.
  const std::vector<emule_server> listed{{.ip = ka_htonl(0x7F000001), .port = port_}};
  std::vector<uint8_t> file = emule_write_server_list(listed);
  file.resize(file.size() + 40, 0xEE);
  write_file(dir_ / "server.met", std::string{text_of(file)});
  // Given a folder, the start reads server.met and connects by itself, without a call of
  // emule_server_try_connect or an added server.
  loop_.run([&] { ASSERT_EQ(emule_server_start(dir_.path()), SUCCESS); });
  ASSERT_TRUE(loop_.run_until([] { return emule_server_is_logged_in(); }));

  // The list now names a port where nobody listens, and the designated server stands in for it.
  const std::vector<emule_server> dead{{.ip = ka_htonl(0x7F000001), .port = free_port()}};
  write_file(dir_ / "server.met", std::string{text_of(emule_write_server_list(dead))});
  loop_.run([&] {
    // Set before the start, which is when the client chooses between the list and the designated
    // server.
    emule_get_settings().designated_server = loopback_address(port_);
    ASSERT_EQ(emule_server_start(dir_.path()), SUCCESS);
  });
  ASSERT_TRUE(loop_.run_until([] { return emule_server_is_logged_in(); }));
  // Both logins are in the same log because both reached port_, the second without that port being
  // in the list.
  EXPECT_EQ(count("login"), 2U);
}

TEST(EmuleServerList, ReadsWhatASaveWroteAndNoMoreThanADamagedFileHolds) {
  const std::vector<emule_server> two{{.ip = ka_htonl(0x01020304), .port = 4661},
                                      {.ip = ka_htonl(0x05060708), .port = 4242}};
  const std::vector<uint8_t> written = emule_write_server_list(two);
  // Builds a list with a single entry whose count, port and tags can each be wrong by itself.
  const auto one_entry = [](uint32_t count, uint16_t port, const emule_tag_list& tags) {
    byte_writer out;
    out.u8(SERVER_LIST_VERSION).le32(count).le32(ka_htonl(0x01020304)).le16(port);
    EXPECT_EQ(emule_tag_list_to_buffer(tags, out), SUCCESS);
    return out.take();
  };
  emule_tag_list named;
  ASSERT_EQ(named.add(emule_create_str_tag("\x01", "a server")), SUCCESS);
  ASSERT_EQ(named.add(emule_create_u32_tag("\x0E", 7)), SUCCESS);
  const auto changed = [&written](size_t at, uint8_t value) {
    std::vector<uint8_t> copy = written;
    copy.at(at) = value;
    return copy;
  };
  // An entry takes 10 bytes without tags, so two make a file of 25 bytes, and cutting three ends
  // inside the last tag count. Entries read in full before an error are kept. An entry with port 0
  // is passed over without an error, and a tag of unknown type ends the reading, since its length
  // cannot be known.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    result code;
    size_t servers;
  } files[] = {
      {"as saved", written, SUCCESS, 2},
      {"an entry with tags", one_entry(1, 4661, named), SUCCESS, 1},
      {"cut inside the second entry", {written.begin(), written.end() - 3}, BUFFER_OVERFLOW, 1},
      {"a count far beyond the file", one_entry(0xFFFFFFFF, 4661, {}), BUFFER_OVERFLOW, 1},
      {"an entry without a port", one_entry(1, 0, {}), SUCCESS, 0},
      {"another version", changed(0, 0xE0), EMULE_ERR_BAD_SERVER_LIST, 0},
      {"a tag of no known type",
       [] {
         byte_writer out;
         out.u8(SERVER_LIST_VERSION)
             .le32(1)
             .le32(ka_htonl(0x01020304))
             .le16(4661)
             .le32(1)
             .u8(0x77)
             .le16(1)
             .u8(1);
         return out.take();
       }(),
       FAILURE, 0},
      {"no count", {SERVER_LIST_VERSION, 2}, BUFFER_OVERFLOW, 0},
  };
  for (const auto& [what, file, code, servers] : files) {
    SCOPED_TRACE(what);
    std::vector<emule_server> read;
    EXPECT_EQ(emule_read_server_list(file, read), code);
    ASSERT_EQ(read.size(), servers);
    // The lists that yield a server all begin with the same address and port, so one comparison
    // serves them all.
    if (servers != 0) {
      EXPECT_EQ(read[0].ip, two[0].ip);
      EXPECT_EQ(read[0].port, two[0].port);
    }
  }

  // A save that cannot hold every server counts only those that it holds.
  const std::vector<emule_server> many(5000, two[1]);
  const std::vector<uint8_t> full = emule_write_server_list(many);
  EXPECT_LE(full.size(), SERVER_LIST_LIMIT);
  std::vector<emule_server> read;
  // Success shows that the count in the header matches the entries written: a count of 5,000 would
  // send the reader past the end. The limit less 5 bytes of header, divided by 10 per entry, gives
  // the number that fits.
  EXPECT_EQ(emule_read_server_list(full, read), SUCCESS);
  EXPECT_EQ(read.size(), (SERVER_LIST_LIMIT - 5) / 10);
}

}  // namespace
}  // namespace dravex::test
