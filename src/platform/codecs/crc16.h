// CRC-16/X-25, the frame check sequence of RFC 1662.
#pragma once

#include <cstdint>
#include <span>

namespace dravex {

inline constexpr uint16_t CRC16_INITIAL = 0xFFFF;

[[nodiscard]] uint16_t ka_get_crc16(std::span<const uint8_t> data);

// Continues a running value, which starts as CRC16_INITIAL and is finished by ka_inv_crc16.
[[nodiscard]] uint16_t ka_add_crc16(uint16_t running, std::span<const uint8_t> data);
[[nodiscard]] uint16_t ka_inv_crc16(uint16_t running);

// Whether a received check value fits the running value of its frame.
[[nodiscard]] bool ka_isvalid_crc16(uint16_t running, uint16_t check_value);

}  // namespace dravex
