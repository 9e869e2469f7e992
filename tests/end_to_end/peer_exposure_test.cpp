// The engine as it ships listens for peers, and a stranger who talks to its two ports gets nowhere: a
// download from a real server goes on meanwhile and finishes whole.

#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "support/child_process.h"
#include "support/nginx.h"
#include "support/waiting.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"

namespace dravex::test {
namespace {

// The socket inodes that this process holds.
std::set<std::string> own_sockets() {
  // Each open descriptor is a link in /proc/self/fd, and a socket's link reads like
  // "socket:[12345]". An empty set comes back when the folder can't be opened.
  std::set<std::string> inodes;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return inodes;
  while (const dirent* entry = readdir(folder)) {
    std::array<char, 64> target{};
    const std::string link = std::string{"/proc/self/fd/"} + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    // readlink adds no terminating zero, so the text takes its length from the result; a failed
    // call gives an empty text, which the prefix test passes over.
    const std::string text{target.data(), length > 0 ? static_cast<size_t>(length) : 0};
    // For "socket:[12345]", 14 characters long, this takes 5 characters from place 8: "12345".
    if (text.starts_with("socket:[")) inodes.insert(text.substr(8, text.size() - 9));
  }
  closedir(folder);
  return inodes;
}

// The local ports of this process's sockets in a table of /proc/net: for TCP those that listen.
std::multiset<uint16_t> bound_ports(const std::string& table, bool listening_only) {
  // The tables list sockets of other processes too, so rows are matched by inode with the ones
  // held here.
  const std::set<std::string> mine = own_sockets();
  std::multiset<uint16_t> ports;
  std::ifstream in{table};
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields{line};
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // The kernel writes the state in hexadecimal, and 0A is a listening TCP socket.
    if (!mine.contains(inode) || (listening_only && state != "0A")) continue;
    // The address is hexadecimal as well: "0100007F:1F90" gives port 8080.
    const auto port = static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    if (port != 0) ports.insert(port);
  }
  return ports;
}

class PeerExposure : public engine_test {
 protected:
  fast_clock clock{2};
  nginx server;

  std::string peer(const std::string& scenario) {
    // The ports are asked for at each run and passed as arguments after the scenario. A script
    // that fails marks the test but still returns its output for the caller's checks.
    const auto outcome =
        run_command({find_program("node"), std::string{NODE_PEERS} + "/p2p_peer.js", scenario,
                     std::to_string(ptl_get_local_udp_port()), std::to_string(ptl_get_local_tcp_port())});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
    return outcome.output;
  }
};

TEST_F(PeerExposure, ListensOnItsTwoPortsAlone) {
  // Whole sets are compared, so one more listening socket fails the test, even a second one on the
  // same port. The UDP check below only counts the engine's port and lets other sockets be.
  EXPECT_EQ(bound_ports("/proc/net/tcp", true), std::multiset<uint16_t>{ptl_get_local_tcp_port()});
  EXPECT_EQ(bound_ports("/proc/net/udp", false).count(ptl_get_local_udp_port()), 1U);
  EXPECT_NE(ptl_get_local_tcp_port(), 0);
}

TEST_F(PeerExposure, RefusesEveryPeerWhileADownloadGoesOn) {
  const std::string content = random_bytes(32_MiB, 5);
  // Started before the first scenario and checked after the last, so damage done by any of the
  // peers would show in the delivered content.
  const uint32_t id = start({.url = server.put("file.bin", content)});
  for (const char* scenario :
       {"tcp-handshake", "udt-handshake", "tcp-bad-first", "forged", "udt-hostile", "idle"}) {
    SCOPED_TRACE(scenario);
    const std::string output = peer(scenario);
    EXPECT_EQ(output.find("\"error\""), std::string::npos) << output;
    EXPECT_EQ(output.find("\"answered\":1"), std::string::npos) << output;
  }
  EXPECT_NE(peer("forged").find(R"("udp_to_victim":0,"tcp_to_victim":0)"), std::string::npos);
  EXPECT_TRUE(finish(id).delivered(content));
}

}  // namespace
}  // namespace dravex::test
