/*
 * Copies each datagram that the KAD socket's observer reports, wraps the copies in made-up IPv4
 * and UDP headers as a pcap file, and lets tshark decode that file. The observer fills the list
 * while the test's thread may be searching or writing it, so one mutex guards both sides. The
 * observer holds a pointer to the capture object, which therefore must live until detach() has
 * run.
 */
#include "kad_capture.h"

#include <algorithm>
#include <fstream>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "services/dht/dk_socket.h"
#include "support/child_process.h"

namespace dravex::test {
namespace {

constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr uint32_t LINKTYPE_RAW = 101;
constexpr uint16_t IP_HEADER = 20;
constexpr uint16_t UDP_HEADER = 8;

}  // namespace

void kad_capture::attach() {
  sh_set_packet_observer(dk_kind::KAD,
                         [this](bool sent, uint32_t ip, uint16_t port, std::span<const uint8_t> bytes) {
                           // Asked anew for each packet, because attach() runs before the socket
                           // exists and its port is known.
                           const uint16_t own = sh_get_udp_port(dk_kind::KAD);
                           const std::scoped_lock hold{lock_};
                           seen_.push_back({.peer_ip = ka_ntohl(ip),
                                            .from_port = sent ? own : port,
                                            .to_port = sent ? port : own,
                                            .bytes = {bytes.begin(), bytes.end()}});
                         });
}

void kad_capture::detach() {
  sh_set_packet_observer(dk_kind::KAD, nullptr);
}

bool kad_capture::saw(uint16_t own_port, bool sent, uint8_t opcode) {
  const std::scoped_lock hold{lock_};
  return std::ranges::any_of(seen_, [&](const datagram& each) {
    // The first comparison picks the direction: with `sent` false it accepts only datagrams that
    // came from another port. The opcode is the second byte, after the protocol byte, so shorter
    // datagrams never match.
    return (each.from_port == own_port) == sent && each.bytes.size() > 1 && each.bytes[1] == opcode;
  });
}

void kad_capture::write_pcap(const std::string& path) {
  const std::scoped_lock hold{lock_};
  byte_writer out;
  // The pcap file header: magic, format version 2.4, time zone and accuracy as zero, the longest
  // packet kept, and the link type.
  out.le32(PCAP_MAGIC).le16(2).le16(4).le32(0).le32(0).le32(UINT16_MAX).le32(LINKTYPE_RAW);
  // Timestamps are invented, one second apart, which keeps the packets in recorded order.
  uint32_t second = 1;
  for (const datagram& each : seen_) {
    // A 35-byte datagram gives 20 + 8 + 35 = 63, used for both record lengths and the IP header.
    const auto total = static_cast<uint16_t>(IP_HEADER + UDP_HEADER + each.bytes.size());
    out.le32(second++).le32(0).le32(total).le32(total);
    // 0x45 means IPv4 with a header of five 32-bit words, and 17 is UDP. The IP checksum is left
    // at zero.
    out.u8(0x45)
        .u8(0)
        .be16(total)
        .be16(0)
        .be16(0)
        .u8(64)
        .u8(17)
        .be16(0)
        .be32(each.peer_ip)
        .be32(each.peer_ip);
    // A zero UDP checksum means "not computed" in IPv4, so none is needed.
    out.be16(each.from_port)
        .be16(each.to_port)
        .be16(static_cast<uint16_t>(UDP_HEADER + each.bytes.size()))
        .be16(0);
    out.bytes(each.bytes);
  }
  std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(out.written().data()),
                                              static_cast<std::streamsize>(out.size()));
}

dissection dissect_kad(const std::string& capture, const std::vector<uint16_t>& ports) {
  // The ports are arbitrary free ones, so each has to be mapped to the eDonkey dissector
  // explicitly; -n keeps tshark from resolving names.
  std::vector<std::string> command{find_program("tshark"), "-n", "-r", capture, "-V"};
  for (const uint16_t port : ports) {
    command.emplace_back("-d");
    command.push_back("udp.port==" + std::to_string(port) + ",edonkey");
  }
  const command_outcome outcome = run_command(command);
  return {outcome.exit_code, outcome.output};
}

}  // namespace dravex::test
