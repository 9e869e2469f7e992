// IPv4 addresses, their text and their byte order.
#include "platform/os/address.h"

#include <arpa/inet.h>

#include <array>

namespace dravex {

// Wraps the system's byte order and IPv4 text calls, with addresses held as integers in network
// byte order.
uint16_t ka_htons(uint16_t value) {
  return htons(value);
}

uint16_t ka_ntohs(uint16_t value) {
  return ntohs(value);
}

uint32_t ka_htonl(uint32_t value) {
  return htonl(value);
}

uint32_t ka_ntohl(uint32_t value) {
  return ntohl(value);
}

uint32_t ka_inet_addr(std::string_view text) {
  // The copy adds the terminating null that inet_addr needs and a string_view may lack.
  return inet_addr(std::string{text}.c_str());
}

std::optional<uint32_t> ka_inet_aton(std::string_view text) {
  const uint32_t address = ka_inet_addr(text);
  return address == INADDR_NONE ? std::nullopt : std::optional{address};
}

std::string ka_inet_ntoa(uint32_t address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  inet_ntop(AF_INET, &address, text.data(), text.size());
  return text.data();
}

}  // namespace dravex
