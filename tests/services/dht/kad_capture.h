// Records what a KAD node sends and receives, writes it as a capture file and has an independent dissector
// read it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace dravex::test {

class kad_capture {
 public:
  // On the node's loop, before its socket is made, and again after it is gone.
  void attach();
  void detach();

  // Whether a datagram of the opcode went out (`sent`) or came in at the port.
  [[nodiscard]] bool saw(uint16_t own_port, bool sent, uint8_t opcode);
  // As raw IPv4 packets, so that nothing but the datagrams needs inventing.
  void write_pcap(const std::string& path);

 private:
  struct datagram {
    uint32_t peer_ip;  // host order; both ends share the host
    uint16_t from_port, to_port;
    std::vector<uint8_t> bytes;
  };
  std::mutex lock_;
  std::vector<datagram> seen_;
};

struct dissection {
  int exit_code;
  std::string output;
};

// Every packet, in full detail, with the ports read as the eMule protocols'.
[[nodiscard]] dissection dissect_kad(const std::string& capture, const std::vector<uint16_t>& ports);

}  // namespace dravex::test
