// What the tests of the statistics reports share: ids of one repeated byte, and a report's command as the
// statistics servers decipher it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/content_id.h"
#include "services/hub_framing/hub_command.h"
#include "services/reporter/reporter.h"

namespace dravex::test {

inline content_id filled_id(uint8_t value) {
  content_id id{};
  id.fill(value);
  return id;
}

// The command behind a packet's HTTP head, deciphered: its 20-byte head and then the report.
inline std::string command_of(const report_packet& packet) {
  const std::string bytes{text_of(packet.bytes)};
  const std::string command = bytes.substr(bytes.find("\r\n\r\n") + 4);
  std::vector<uint8_t> plain(command.begin(), command.end());
  EXPECT_EQ(aes_decrypt(plain), SUCCESS);
  return std::string{text_of(plain)};
}

}  // namespace dravex::test
