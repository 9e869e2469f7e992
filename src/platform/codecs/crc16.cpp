// CRC-16/X-25.
#include "platform/codecs/crc16.h"

#include <array>

namespace dravex {
namespace {

constexpr uint16_t REFLECTED_POLYNOMIAL = 0x8408;

constexpr auto CRC_TABLE = [] {
  std::array<uint16_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    auto crc = static_cast<uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) != 0 ? REFLECTED_POLYNOMIAL : 0);
    table[byte] = crc;
  }
  return table;
}();

}  // namespace

uint16_t ka_get_crc16(std::span<const uint8_t> data) {
  return ka_inv_crc16(ka_add_crc16(CRC16_INITIAL, data));
}

uint16_t ka_add_crc16(uint16_t running, std::span<const uint8_t> data) {
  for (const uint8_t byte : data) running = (running >> 8) ^ CRC_TABLE[static_cast<uint8_t>(running ^ byte)];
  return running;
}

uint16_t ka_inv_crc16(uint16_t running) {
  return static_cast<uint16_t>(~running);
}

bool ka_isvalid_crc16(uint16_t running, uint16_t check_value) {
  return check_value == ka_inv_crc16(running);
}

}  // namespace dravex
